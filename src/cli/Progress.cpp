/*
 * Draws a single status line on standard error and rewrites it in place as work advances. Update
 * decides whether a redraw is due and ProgressText composes the words, without touching the
 * terminal. The drawn_ flag records that a line is on screen, so that Clear, also run by the
 * destructor, erases only what was drawn.
 */
#include "cli/Progress.h"

#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

constexpr std::chrono::milliseconds kFirstAfter{1000};
constexpr std::chrono::milliseconds kEvery{200};

// Units are decimal: 1,500,000 gives "1.5 MB".
std::string Bytes(double bytes) {
    char text[32];
    if (bytes >= 1e9) {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    } else if (bytes >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    } else if (bytes >= 1e3) {
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    }
    return text;
}

// Rounds to the nearest second and has no hours field: 89.6 gives "1:30", 3700 gives "61:40".
std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace

std::string ProgressText(std::size_t files, std::size_t totalFiles, std::uint64_t bytes,
                         std::uint64_t totalBytes, double seconds) {
    std::string text = std::to_string(files) + "/" + std::to_string(totalFiles) + " files, " +
                       Bytes(static_cast<double>(bytes));
    // Without elapsed time there is no rate to divide by, so the text ends with the counts.
    if (seconds <= 0) {
        return text;
    }
    text += ", " + Bytes(static_cast<double>(bytes) / seconds) + "/s";
    double share = 0;
    // Bytes measure the work better than files of unequal size; the file count serves only when
    // the byte total is zero.
    if (totalBytes > 0) {
        share = static_cast<double>(bytes) / static_cast<double>(totalBytes);
    } else if (totalFiles > 0) {
        share = static_cast<double>(files) / static_cast<double>(totalFiles);
    }
    // Assumes the rest goes at the average pace so far: 25 of 100 MB in 10 s is a share of 0.25,
    // so 10 * 0.75 / 0.25 gives "0:30 left". A zero share would divide by zero, and one above 1
    // would give a negative time.
    if (share > 0 && share <= 1) {
        text += ", " + Duration(seconds * (1 - share) / share) + " left";
    }
    return text;
}

Progress::Progress(bool enabled, std::size_t totalFiles, std::uint64_t totalBytes)
    : shown_(enabled && ::isatty(STDERR_FILENO)), totalFiles_(totalFiles), totalBytes_(totalBytes) {
}

Progress::~Progress() {
    Clear();
}

void Progress::Clear() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

void Progress::Update(std::size_t files, std::uint64_t bytes) {
    if (!shown_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // Work that ends within the first second shows nothing, and later calls redraw at most five
    // times a second, so Update can be called often.
    if (now - start_ < kFirstAfter || now - lastDrawn_ < kEvery) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r\033[K%s",
                 ProgressText(files, totalFiles_, bytes, totalBytes_, seconds).c_str());
    std::fflush(stderr);
    drawn_ = true;
    lastDrawn_ = now;
}

} // namespace cli
