#pragma once

#include <QProcess>
#include <QString>

// What the programs that run a helper program of their own (tolvane-xls-reader, tolvane-pdf-writer) share:
// where it is, how its death by a signal is named, and how a sanitizer build runs it.

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZED = true;
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif

// The helper program `name` beside the running executable (".exe" added on Windows).
QString helper_program_path(const char* name);

// "signal 11, segmentation fault", or "signal N" when the system has no name for it.
QString signal_name(int signal);

// In a sanitizer build, runs `helper` (built with the same sanitizers) without leak checking: the libraries
// it uses keep their caches to the end, and a sanitizer report ends it like a crash, which is how it is
// taken. Does nothing in other builds.
void without_leak_checks(QProcess& helper);
