#pragma once

#include <string>
#include <string_view>

namespace howl {

// Text as a JSON string: quoted, with quotes, backslashes and control
// characters escaped, so that any name (a WAV file's, say) gives valid JSON.
std::string jsonString(std::string_view text);

}  // namespace howl
