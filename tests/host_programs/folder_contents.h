// What a test needs to compare a folder before and after a run, and to
// fill one's disk.
#ifndef VANTOR_TESTS_HOST_PROGRAMS_FOLDER_CONTENTS_H
#define VANTOR_TESTS_HOST_PROGRAMS_FOLDER_CONTENTS_H

#include <map>
#include <string>

// Every entry below `folder`: its kind and content ("file:BYTES",
// "link:TARGET", "dir", "char:MAJOR,MINOR", ...), by path relative to it.
std::map<std::string, std::string> folder_snapshot(const std::string& folder);

std::string read_whole(const std::string& path);
void write_whole(const std::string& path, const std::string& content);

// Fills the file system of `folder` until no byte more fits.
void fill_disk(const std::string& folder);

#endif
