// How deeply blocks may nest in pipeline text.
#pragma once

namespace qel::taskmanager::pipeline {

// The parser and the formatter recurse once per block, so without a bound a
// hostile text or step list could exhaust the stack. Steps stored by the task
// model nest at most this deep too, so every storable step list can be
// written, and everything written can be read back.
inline constexpr int kMaxBlockDepth = 100;

}  // namespace qel::taskmanager::pipeline
