#include "browse/BrowseFrame.h"

namespace {
CBrowseFrame* g_frame = nullptr;
}

CBrowseFrame* BrowseFrame() { return g_frame; }

CBrowseFrame* SetBrowseFrame(CBrowseFrame* frame) {
  CBrowseFrame* previous = g_frame;
  g_frame = frame;
  return previous;
}
