// Large files replaced in pieces: the same bytes as loading the whole file,
// applying the pairs and saving it, with small buffers that are used again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TwTextEncoding.h"
#include "platform/FileContent.h"

namespace tw {

// Files larger than this are processed in pieces.
inline constexpr int64_t kStreamThreshold = 4 << 20;

// The rewritten file while it is not in place yet.
struct TStreamOutput;

struct TStreamPlan {
  TTextEncoding Encoding = TTextEncoding::Ansi;
  bool Changed = false;
  // The rewritten file, when the plan could make it on the way: a temporary
  // file that is removed unless RewriteStreamedFile puts it in place.
  std::shared_ptr<TStreamOutput> Output;
};

// Reads the whole file in pieces: its encoding, and whether some pair of
// RunState.Pairs finds an occurrence. Throws what TLineList::LoadFromFile
// throws for the same file.
TStreamPlan PlanStreamedFile(const std::u16string& path,
                             plat::TFileSystem& files = plat::SystemFiles());

// Rewrites the file as LoadFromFile, ApplyReplacements and SaveToFile would,
// with RunState.Pairs and RunState.CaseSensitive. Throws tw::ETwError; the
// file is then unchanged.
void RewriteStreamedFile(const std::u16string& path, const TStreamPlan& plan,
                         plat::TFileSystem& files = plat::SystemFiles());

// The most units handed from one step to the next at once; 0 (the default)
// for the usual size. Small values let tests put piece ends everywhere.
size_t& StreamPieceUnits();

// While reading for the plan the file is rewritten on trial until this many
// units were read without an occurrence (0: the usual number); later
// occurrences are rewritten in a second pass.
size_t& StreamTrialUnits();

}  // namespace tw
