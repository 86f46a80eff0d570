/*
 * Copies the text and raises only the bytes 'a' to 'z' to capitals, leaving every other byte as it
 * is.
 */
#include "taskmanager/text.h"

namespace qel::taskmanager {

std::string ToUpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace qel::taskmanager
