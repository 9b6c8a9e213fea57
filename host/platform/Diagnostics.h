#pragma once

#include <QString>

#include <functional>

namespace dorvik::diag {

// Writes one line to standard error; `line` starts with its bracketed component tag, such as
// "[tray] ", and gets its line break here. Safe to call from any thread.
void write(const QString& line);

// Tests capture the lines instead of reading standard error. Passing an empty function restores
// standard error. Returns the previous sink.
using Sink = std::function<void(const QString&)>;
Sink setSink(Sink sink);

} // namespace dorvik::diag
