#pragma once

// How tolvane-pdf-writer tells the program what became of the report it was asked for. It is started as
//   tolvane-pdf-writer <message file> <PDF file> <name of the target>
// reads and parses the message as the program does, writes the report into the PDF file (the temporary
// file of the program's pending save, which the program puts in place) and ends with one of the codes
// below. With FAILED, its standard output holds one line: a kind letter and the sentence for the user.
// Started ahead as
//   tolvane-pdf-writer --wait
// it makes the report's faces and reads the same three, each ended by a zero byte, from its standard input.
// Plain C++ only: this header is read by both sides.

namespace pdf_writer_protocol {

constexpr const char* WAIT = "--wait";

constexpr int WRITTEN = 0;
constexpr int FAILED = 1;        // a line on standard output says why
constexpr int OUT_OF_MEMORY = 3; // memory ran out; nothing more to say than that

// The kind letters of a FAILED line.
constexpr char CONVERSION_ERROR = 'C';
constexpr char OUT_OF_MEMORY_ERROR = 'M'; // memory ran out, and the sentence says where (a file too large)

} // namespace pdf_writer_protocol
