// The one file of a 7z or zip archive unpacked into a folder by 7-Zip, for restores that need the
// file itself on disk: a SQL Server reads its backup file by path and cannot take it on a stream.
#pragma once

#include <functional>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"

namespace restore {

// How much of the archive 7-Zip has unpacked, in percent.
using UnpackProgress = std::function<void(int percent)>;

// Unpacks `archive` into `folder` (made when missing; it should hold nothing else) and returns the
// path of the one file it held. The password reaches 7-Zip on its input, never on its command
// line. kCancelled when ctx ends (7-Zip is stopped); kInvalid with 7-Zip's words when the archive
// cannot be unpacked (a wrong password among the reasons) or does not hold exactly one file.
utils::Result<std::string> UnpackOnlyFile(const utils::Context& ctx, const std::string& archive,
                                          const std::string& password, const std::string& folder,
                                          const UnpackProgress& progress = {});

}  // namespace restore
