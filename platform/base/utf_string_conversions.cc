/*
 * Converts between UTF-8, UTF-16 and wide strings one code point at a time. The two decoders read
 * at an index, move it past what they consumed and report ill-formed input as U+FFFD with the
 * valid flag false; the appenders encode one code point onto the output. The conversion loops end
 * when the index reaches the text's size, so they rely on the decoders advancing on every call.
 * The overloads returning bool combine the flags, and those returning a string drop them.
 */
#include "base/utf_string_conversions.h"

namespace base {

// The caller must pass an index below text.size(), because the first byte is read without a check.
char32_t DecodeUTF8(std::string_view text, size_t* index, bool* valid) {
  const size_t n = text.size();
  size_t i = *index;
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  *valid = true;
  if (b0 < 0x80) {
    *index = i + 1;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // Range allowed for the second byte. Narrowing it for certain lead bytes rejects overlong forms,
  // surrogates and values above U+10FFFF early, so the finished code point needs no further test.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could encode nothing above 0x7F, which already has a
  // one-byte form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    *valid = false;
    *index = i + 1;
    return kUnicodeReplacementCharacter;
  }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    // Text that ends inside a sequence gives one replacement for the whole cut-off part, so a
    // final E2 82 becomes a single U+FFFD.
    if (j >= n) {
      *valid = false;
      *index = j;
      return kUnicodeReplacementCharacter;
    }
    const unsigned char b = static_cast<unsigned char>(text[j]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed, since it may start the next character: E2 41 decodes to
    // U+FFFD and then 'A'.
    if (b < min || b > max) {
      *valid = false;
      *index = j;
      return kUnicodeReplacementCharacter;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  *index = j;
  return cp;
}

void AppendUTF8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: its top bits give 3 and its low six bits 0x29.
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

void AppendUTF16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give
    // DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one code point of UTF-16; unpaired surrogates become U+FFFD.
char32_t DecodeUTF16(std::u16string_view text, size_t* index, bool* valid) {
  const char16_t c = text[*index];
  *valid = true;
  ++*index;
  if (c < 0xD800 || c > 0xDFFF) return c;
  // A lone low surrogate, or a high one at the end of the text, falls through to the replacement.
  // If the next unit is not a low surrogate it stays unread and is decoded by the next call.
  if (c <= 0xDBFF && *index < text.size()) {
    const char16_t d = text[*index];
    if (d >= 0xDC00 && d <= 0xDFFF) {
      ++*index;
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
             (d - 0xDC00);
    }
  }
  *valid = false;
  return kUnicodeReplacementCharacter;
}

// Guards the wide-string input, where a unit can hold a surrogate or an out-of-range number; a
// negative wchar_t becomes a huge char32_t and fails the upper bound.
bool IsScalar(char32_t cp) {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

}  // namespace

bool UTF8ToUTF16(const char* src, size_t src_len, std::u16string* out) {
  std::string_view text(src, src_len);
  out->clear();
  // One unit per input byte is enough, as even a four-byte sequence yields just two units.
  out->reserve(src_len);
  bool all_valid = true;
  for (size_t i = 0; i < text.size();) {
    bool valid;
    AppendUTF16(DecodeUTF8(text, &i, &valid), out);
    all_valid &= valid;
  }
  return all_valid;
}

bool UTF16ToUTF8(const char16_t* src, size_t src_len, std::string* out) {
  std::u16string_view text(src, src_len);
  out->clear();
  // An estimate: a single unit can need three bytes, so the string may still grow.
  out->reserve(src_len * 3 / 2);
  bool all_valid = true;
  for (size_t i = 0; i < text.size();) {
    bool valid;
    AppendUTF8(DecodeUTF16(text, &i, &valid), out);
    all_valid &= valid;
  }
  return all_valid;
}

std::u16string UTF8ToUTF16(std::string_view utf8) {
  std::u16string out;
  UTF8ToUTF16(utf8.data(), utf8.size(), &out);
  return out;
}

std::string UTF16ToUTF8(std::u16string_view utf16) {
  std::string out;
  UTF16ToUTF8(utf16.data(), utf16.size(), &out);
  return out;
}

std::wstring UTF8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    bool valid;
    // One wchar_t per code point, which needs a 32-bit wchar_t.
    out.push_back(static_cast<wchar_t>(DecodeUTF8(utf8, &i, &valid)));
  }
  return out;
}

std::string WideToUTF8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    const char32_t cp = static_cast<char32_t>(c);
    AppendUTF8(IsScalar(cp) ? cp : kUnicodeReplacementCharacter, &out);
  }
  return out;
}

std::u16string WideToUTF16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    const char32_t cp = static_cast<char32_t>(c);
    AppendUTF16(IsScalar(cp) ? cp : kUnicodeReplacementCharacter, &out);
  }
  return out;
}

std::wstring UTF16ToWide(std::u16string_view utf16) {
  std::wstring out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size();) {
    bool valid;
    out.push_back(static_cast<wchar_t>(DecodeUTF16(utf16, &i, &valid)));
  }
  return out;
}

std::u16string ASCIIToUTF16(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  for (char c : ascii) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Works byte by byte, so a two-byte UTF-8 character turns into two U+FFFD.
    out.push_back(u < 0x80 ? u : static_cast<char16_t>(0xFFFD));
  }
  return out;
}

std::string UTF16ToASCII(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (char16_t c : utf16) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

bool IsStringUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    bool valid;
    DecodeUTF8(text, &i, &valid);
    // The flag decides, not the code point, because U+FFFD may itself be properly encoded in the
    // text.
    if (!valid) return false;
  }
  return true;
}

std::string ScrubUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    bool valid;
    const char32_t cp = DecodeUTF8(text, &i, &valid);
    // Valid bytes are copied as they stand. A replacement takes three bytes, so the output can
    // outgrow its input.
    if (valid)
      out.append(text.substr(start, i - start));
    else
      AppendUTF8(cp, &out);
  }
  return out;
}

}  // namespace base
