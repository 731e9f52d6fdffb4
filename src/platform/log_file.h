#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillane {

// One log file on disk with its one previous generation ("service.log" and "service.log.1"), shared by every
// copy of the program that writes it. Each call works on the file by its name, so a rotation by one writer
// is seen by the next call of every other. Used by one thread at a time (the diagnostic writer's lock).
class LogFile {
 public:
  virtual ~LogFile() = default;

  // Holds every other writer of the same log off until unlock: the size check, the rotation and the append
  // of one line happen as one step. False when the lock could not be had; the line is then written anyway.
  [[nodiscard]] virtual bool lock() = 0;
  virtual void unlock() = 0;
  // The current file's size; 0 when there is none yet. Read with or without the lock.
  [[nodiscard]] virtual std::uint64_t size() = 0;
  // Makes the current file the previous one, replacing the old previous one. False when refused (another
  // program holds the file open without sharing its deletion, or the previous one is read-only).
  [[nodiscard]] virtual bool rotate() = 0;
  // Appends the bytes with one write to the end of the current file, creating it when missing.
  [[nodiscard]] virtual bool append(std::string_view bytes) = 0;
};

}  // namespace quillane
