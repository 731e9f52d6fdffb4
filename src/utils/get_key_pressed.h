#pragma once

#include <string>

#include "platform/input.h"

namespace quillane {

// The key text a recording stores for a key the keyboard hook reported: "Key.<name>" for a named key, the
// one character of its canonical form for a character key, "<vk>" for any other key. The keypad's digits
// and decimal point are always "<96>".."<105>" and "<110>", whatever Num Lock makes them type. Runs in the
// keyboard hook for every key on the PC: it only forms a short text.
[[nodiscard]] std::string getKeyPressed(const KeyEvent& key);

}  // namespace quillane
