// DOS file handles for text files, over the host's files.
//
// Files are found in the DOS current directory, which is the process's
// current directory unless a test names another.  DOS names are not case
// sensitive, so when no file has the exact name, the one directory entry
// whose name matches ignoring case is taken (a JOX.CFG kept from a DOS
// machine is found as jox.cfg); with several such entries the name is
// ambiguous and nothing is opened.
//
// Lines are read in text mode: a CR LF pair reads as one newline, a CR on
// its own stays a CR, and a Ctrl-Z (1Ah) ends the file, as DOS text files
// often carry one after their last line.
#ifndef VANTOR_HOST_TEXT_FILES_H
#define VANTOR_HOST_TEXT_FILES_H

#include <cstdint>
#include <string>

namespace vantor::pc {

// DOS hands out the handles after the five standard ones.
constexpr int16_t TEXT_FIRST_HANDLE = 5;
constexpr unsigned TEXT_MAX_OPEN = 8;

// Closes every open file and forgets the directory (back to the process's).
void text_files_reset();
void text_files_set_directory(std::string directory);
const std::string& text_files_directory();

// The path that `name` opens, or "" when there is none (for messages).
std::string text_files_resolve(const std::string& name);

int16_t text_file_open(const char* name);
// At most size - 1 characters (and at most 32767) up to and including the
// first newline, then a terminating zero; returns the number of characters
// stored (an embedded zero byte counts as one), 0 at the end of the file,
// on a read error, for a handle that is not open, and when size is below 2
// (with size 1 the buffer still gets its terminating zero).
int16_t text_file_read_line(int16_t handle, char* buffer, uint16_t size);
void text_file_close(int16_t handle);
unsigned text_files_open_count();

}  // namespace vantor::pc

#endif
