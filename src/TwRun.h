// The run: the walk over the folder or the tree, files taken up ahead where
// the limit of open files allows, and every file's turn with its line.
#pragma once

#include <string>

#include "TwLineList.h"
#include "TwPipeline.h"

namespace tw {

// What the run holds from its first file to its summary: the document and
// the buffers files are read through (in the run state), and signals held
// back while files may be in flight, so that a signal waits until the file
// in turn is complete and what is taken up ahead is dropped first.
class TRunScope {
 public:
  TRunScope();
  ~TRunScope();
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;

 private:
  TLineList FFileLines;
  TPipelineBuffers FBuffers;
};

// Processes the matching files of Folder (ending with a delimiter), or of
// the whole tree below it depth first; inside a TRunScope. Errors of the
// walk itself (no descriptor or memory left for a folder) are thrown.
void ProcessFolder(const std::u16string& folder);
void ProcessTree(const std::u16string& folder);

}  // namespace tw
