// Output to a channel: the host line end, the caller's character set, the
// listing's turn, flow control, and the transport.
#include <cstdint>
#include <string>

#include "host/core_state.h"
#include "host/internal.h"

namespace host::core {
namespace {

// The code points of CP437 bytes 0x80 to 0xFF.
constexpr char16_t cp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,  //
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,  //
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,  //
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,  //
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,  //
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,  //
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,  //
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,  //
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,  //
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,  //
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,  //
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,  //
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,  //
};

// The code points of CP437 bytes 0x00 to 0x1F as text, and of 0x7F. NUL has
// no glyph of its own (it shows as blank on a PC), so it takes the
// placeholder.
constexpr char16_t cp437Low[32] = {
    0x00b7, 0x263a, 0x263b, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25d8, 0x25cb, 0x25d9, 0x2642, 0x2640, 0x266a, 0x266b, 0x263c,  //
    0x25ba, 0x25c4, 0x2195, 0x203c, 0x00b6, 0x00a7, 0x25ac, 0x21a8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221f, 0x2194, 0x25b2, 0x25bc,  //
};
constexpr char16_t cp437Delete = 0x2302;

// What a CP437 caller gets for a control byte of text: a middle dot. Sent as
// it is, the byte would act on the terminal (BS, CR, LF, FF, ESC...).
constexpr char cp437Placeholder = static_cast<char>(0xfa);

// Append a code point below 0x10000 as UTF-8.
void appendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// Append one byte of host text outside the text runs as it goes out: for a
// UTF-8 caller a byte of 0x80 and above is its CP437 glyph.
void appendHostByte(std::string& out, unsigned char byte, bool utf8) {
  if (utf8 && byte >= 0x80) {
    appendUtf8(out, cp437High[byte - 0x80]);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// Append one byte of a text run as the character it shows.
void appendTextByte(std::string& out, unsigned char byte, bool utf8) {
  const bool control = byte < 0x20 || byte == 0x7f;
  if (!utf8) {
    out.push_back(control ? cp437Placeholder : static_cast<char>(byte));
  } else if (byte < 0x20) {
    appendUtf8(out, cp437Low[byte]);
  } else if (byte == 0x7f) {
    appendUtf8(out, cp437Delete);
  } else {
    appendHostByte(out, byte, true);
  }
}

}  // namespace

// Turn CP437 bytes 0x80-0xFF into UTF-8; the lower half stays as it is.
std::string cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char byte : bytes) appendHostByte(out, static_cast<unsigned char>(byte), true);
  return out;
}

// Append host text outside the text runs: "\r" becomes CR LF (a CR LF
// already there stays one line end, unless its LF is text that follows),
// and for a UTF-8 caller CP437 becomes UTF-8.
void appendHostText(std::string& out, std::string_view text, bool utf8) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of bytes that go out as they are.
    std::size_t plain = i;
    while (plain < text.size() && text[plain] != '\r' &&
           !(utf8 && static_cast<unsigned char>(text[plain]) >= 0x80)) {
      ++plain;
    }
    out.append(text, i, plain - i);
    if (plain == text.size()) return;
    i = plain;
    if (text[i] == '\r') {
      out += "\r\n";
      i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else {
      appendHostByte(out, static_cast<unsigned char>(text[i]), utf8);
      ++i;
    }
  }
}

// Append the bytes of a text run, each as the character it shows.
void appendTextRun(std::string& out, std::string_view text, bool utf8) {
  if (utf8) {
    for (char byte : text) appendTextByte(out, static_cast<unsigned char>(byte), true);
    return;
  }
  const std::size_t at = out.size();
  out.append(text);
  for (std::size_t i = at; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte < 0x20 || byte == 0x7f) out[i] = cp437Placeholder;
  }
}

// "\r" becomes CR LF (a CR LF already there stays one line end), and for a
// UTF-8 caller CP437 becomes UTF-8. A caller without ANSI gets no escape
// sequence. The bytes of the text runs are characters: each shows as its
// glyph, or as the placeholder to a CP437 caller when it is a control byte.
std::string terminalForm(const Channel& channel, std::string_view text,
                         const std::vector<internal::TextRun>& runs) {
  const bool utf8 = channel.account.utf8;
  std::string out;
  out.reserve(text.size() + 16);
  auto appendHost = [&](std::string_view part) {
    if (channel.account.ansi) {
      appendHostText(out, part, utf8);
    } else {
      appendHostText(out, withoutEscapes(part), utf8);
    }
  };
  std::size_t done = 0;
  for (const internal::TextRun& run : runs) {
    if (run.offset < done || run.offset + run.length > text.size()) continue;
    appendHost(text.substr(done, run.offset - done));
    appendTextRun(out, text.substr(run.offset, run.length), utf8);
    done = run.offset + run.length;
  }
  appendHost(text.substr(done));
  return out;
}

}  // namespace host::core

namespace host::internal {

// Text bytes as the terminal form shows them.
std::string textForm(std::string_view bytes, bool utf8) {
  std::string out;
  out.reserve(bytes.size() * (utf8 ? 3 : 1));
  for (char byte : bytes) core::appendTextByte(out, static_cast<unsigned char>(byte), utf8);
  return out;
}

}  // namespace host::internal

namespace host::core {

// Send bytes to a channel's caller, or keep them until the listing is over
// or the caller resumes output.
void route(Channel& channel, std::string_view bytes, bool listingOwn) {
  if (bytes.empty() || !channel.transport) return;
  state()->bytesSent += bytes.size();
  if (!listingOwn && channel.listing) {
    channel.listing->behind.append(bytes);
  } else if (channel.paused) {
    channel.held.append(bytes);
  } else {
    channel.transport->send(bytes);
  }
}

void deliver(int number, std::string_view text) {
  if (Channel* c = caller(number)) route(*c, terminalForm(*c, text, {}));
}

void releaseHeld(Channel& channel) {
  if (channel.held.empty() || !channel.transport) return;
  std::string held;
  held.swap(channel.held);
  channel.transport->send(held);
}

}  // namespace host::core

// Send the pending output to a channel; nobody hears it on a channel without
// a caller.
void sendOutput(int number) {
  host::internal::PendingOutput pending = host::internal::takePending();
  if (!host::core::state() || pending.bytes.empty()) return;
  host::Channel* c = host::core::channel(number);
  if (!c) {
    host::internal::warn("sendOutput: no channel " + std::to_string(number));
    return;
  }
  if (c->inUse) host::core::route(*c, host::core::terminalForm(*c, pending.bytes, pending.text));
  host::internal::givePendingBuffer(std::move(pending.bytes));
}

// Bytes sent to a channel that wait in the host or in its transport.
long outputWaiting(int number) {
  const host::Channel* c = host::core::caller(number);
  if (!c) return 0;
  std::size_t waiting = c->held.size();
  if (c->listing) waiting += c->listing->behind.size();
  if (c->transport) waiting += c->transport->queuedBytes();
  return static_cast<long>(waiting);
}

// Drop what waits to go to a channel, in the host and in the transport.
void discardChannelOutput(int number) {
  host::Channel* c = host::core::caller(number);
  if (!c) return;
  c->held.clear();
  if (c->listing) c->listing->behind.clear();
  if (c->transport) c->transport->discard();
}
