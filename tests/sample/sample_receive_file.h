// The sample receive file in docs/sample/getdata.txt, for trying the program
// without a handheld, and the encoder that makes it: the inverse of the 4-to-3
// decoding, so the sample is made by this project and checked against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bt::test {

// Three bytes into four characters of the payload alphabet ("0"-"9", ":",
// ";", "A"-"Z", "a"-"z"): the first three carry the low six bits of each
// byte, the fourth their top two bits. A short tail of one or two bytes
// becomes two or three characters, the last one carrying the top bits.
std::string encode_3to4(std::string_view bytes);

// One .mpf file: the record's title (Shift_JIS) and the bytes of the file.
struct SamplePage {
  std::string title;
  std::string bytes;
};

// A receive file as the handheld sends it: the box header, the column titles
// (タイトル, then the book column last), then one data record per page; CR LF
// after every line.
std::string make_receive_file(const std::vector<SamplePage>& pages);

// The pages in the sample, and the sample file made of them.
std::vector<SamplePage> sample_pages();
std::string sample_receive_file();

}  // namespace bt::test
