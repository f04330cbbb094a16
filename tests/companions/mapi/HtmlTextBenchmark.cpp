// Milliseconds the text of an HTML body takes to make (the EML's plain-text part, a vCard's note,
// a calendar's description) for bodies of an unclosed tag repeated n, 2n and 4n times, with the
// growth from each size to the next: about 2 where the cost follows the body's length.
// Not a test: run it by hand.
//   html_text_benchmark [n]    (default 20000)
#include "companions/mapi/formats/ItemContent.h"
#include "tests/support/BenchmarkUsage.h"

#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: html_text_benchmark [n]\n"
      "Times the text of HTML bodies holding n, 2n and 4n unclosed \"<script \", \"<title>x\" and \"<!--x\"\n"
      "(default n 20000) and prints each time with its growth from the size before.\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  for (const char* repeated : {"<script ", "<title>x", "<!--x"}) {
    double before = 0;
    for (int times : {n, 2 * n, 4 * n}) {
      QString html = QStringLiteral("<html><body>");
      for (int i = 0; i < times; ++i) html += QLatin1String(repeated);
      html += QStringLiteral("</body></html>");
      QElapsedTimer timer;
      timer.start();
      const qsizetype length = mapi::HtmlToText(html).size();
      const double ms = double(timer.nsecsElapsed()) / 1e6;
      std::printf("%-10s x %7d (%7lld KB): %9.1f ms%s", repeated, times, static_cast<long long>(html.size() * 2 / 1024), ms,
                  before > 0 ? "" : "\n");
      if (before > 0) std::printf("  x%.1f\n", ms / before);
      before = ms;
      if (length < 0) return 1;
    }
  }
  return 0;
}
