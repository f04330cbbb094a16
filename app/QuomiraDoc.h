#pragma once
// The single document of the program's single-document frame; it holds no data.

class CQuomiraDoc {
 public:
  bool OnNewDocument() { return true; }
};
