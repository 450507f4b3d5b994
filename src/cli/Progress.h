#pragma once
// A progress line on standard error for work that takes more than about a second: files done,
// bytes, rate and time left. Only on a terminal, never in a pipe or a file, and not with
// --quiet; the line is cleared when the work ends.
#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

// The line's text: "12/40 files, 3.1 MB, 2.5 MB/s, 0:07 left" (the total bytes, when known,
// give the time left; otherwise the files do).
std::string ProgressText(std::size_t files, std::size_t totalFiles, std::uint64_t bytes,
                         std::uint64_t totalBytes, double seconds);

class Progress {
  public:
    // Shown only when `enabled` and standard error is a terminal.
    Progress(bool enabled, std::size_t totalFiles, std::uint64_t totalBytes = 0);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::size_t files, std::uint64_t bytes);
    // Takes the line away, so that what is printed next starts a line of its own; the next
    // Update draws it again.
    void Clear();

  private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    bool drawn_ = false;
    std::size_t totalFiles_;
    std::uint64_t totalBytes_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDrawn_{};
};

} // namespace cli
