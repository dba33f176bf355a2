// The transfer service: a module prepares a descriptor, the host asks the
// caller for a protocol, runs the transfer on the main loop's turns and tells
// the module when it is over.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "host/core_state.h"
#include "host/internal.h"

namespace host::core {
namespace {

// What the plain send reads of the file in one turn at most.
constexpr std::size_t sliceBytes = 16 * 1024;
// What the transport may hold before the plain send waits for it to drain.
constexpr std::size_t paceBytes = 64 * 1024;

// Text of a fixed buffer the module filled, up to its terminator.
std::string bufferText(const char* buffer, std::size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// The file's bytes in the host's form: each line end (LF, CR LF or a lone
// CR) becomes the host line end "\r", which goes out as CR LF; every other
// byte, NUL included, stays as it is. A CR at the end of one slice and the
// LF at the start of the next are one line end.
std::string hostLines(std::string_view bytes, bool& afterCarriageReturn) {
  std::string text;
  text.reserve(bytes.size());
  for (char byte : bytes) {
    if (byte == '\n' && afterCarriageReturn) {
      afterCarriageReturn = false;
      continue;
    }
    afterCarriageReturn = byte == '\r';
    text.push_back(byte == '\n' ? '\r' : byte);
  }
  return text;
}

// Plain send: open the file event 5 named (the one the caller views).
bool plainStart(int number, Transfer& transfer) {
  const std::string path = bufferText(transfer.text, sizeof transfer.text);
  transfer.file = path.empty() ? -1 : openTransferFile(number, path);
  if (transfer.file < 0) {
    deliver(number, "Cannot open " + path + ".\r");
    return false;
  }
  std::string name = bufferText(transfer.fileName, sizeof transfer.fileName);
  if (name.empty()) name = path;
  deliver(number, "Sending " + name + " as plain text; X stops.\r");
  return true;
}

// Plain send: the next slice of the file, every byte of it, with CR LF line
// ends; waits while the caller holds output back or the transport is full.
// At the end the caller is told how many bytes were sent, reads the last
// lines and ends the transfer with a key (the module's redraw would drop
// output still on its way).
bool plainTurn(int number, Transfer& transfer) {
  Channel& c = state()->channels[number];
  if (transfer.over || (c.paused && !c.held.empty())) return true;
  if (c.transport && c.transport->queuedBytes() >= paceBytes) return true;
  char buffer[sliceBytes];
  ssize_t n;
  do {
    n = pread(transfer.file, buffer, sizeof buffer, static_cast<off_t>(transfer.offset));
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof buffer)) {
    // A full slice ends after its last line end, if it has one, so that an
    // escape sequence the host takes out for a caller without ANSI is never
    // cut in two.
    for (ssize_t i = n; i > 0; --i) {
      if (buffer[i - 1] == '\n' || buffer[i - 1] == '\r') {
        n = i;
        break;
      }
    }
  }
  if (n > 0) {
    transfer.offset += static_cast<uint64_t>(n);
    const char last = buffer[n - 1];
    transfer.endedWithLineEnd = last == '\n' || last == '\r';
    const std::string bytes =
        terminalForm(c, hostLines(std::string_view(buffer, static_cast<std::size_t>(n)),
                                  transfer.afterCarriageReturn));
    transfer.bytesSent += bytes.size();
    route(c, bytes);
    return true;
  }
  std::string end = transfer.endedWithLineEnd ? "" : "\r";
  if (n < 0) {
    end += std::string("Transfer stopped: the file cannot be read (") + std::strerror(errno) +
           "); " + std::to_string(transfer.bytesSent) + " bytes were sent.";
  } else {
    end += "Transfer complete: " + std::to_string(transfer.bytesSent) + " bytes.";
  }
  deliver(number, end + " Press any key to go back.");
  transfer.over = true;
  return true;
}

// Plain send: a slice can go out unless everything is sent, the caller
// holds output back (the resume key brings the next turn) or the transport
// is full (the owner turns the host once it sent some).
void plainWants(const Channel& c, const Transfer& transfer, Wants& wants) {
  if (transfer.over || (c.paused && !c.held.empty())) return;
  if (c.transport && c.transport->queuedBytes() >= paceBytes) return;
  wants.now();
}

// Plain send: once everything is sent any key ends the transfer; before that
// X and Escape stop it.
bool plainInput(int, Transfer& transfer, unsigned char byte) {
  if (transfer.over) return false;
  // The module's page comes back at once: that is the caller's sign that the
  // transfer stopped (a text sent now would be dropped by its redraw).
  return !(byte == 'x' || byte == 'X' || byte == 0x1b);
}

void plainStop(Transfer& transfer) {
  if (transfer.file >= 0) close(transfer.file);
  transfer.file = -1;
}

// The protocols the download prompt offers, one key each. X and Escape
// cancel and are no protocol's key.
constexpr Protocol protocols[] = {
    {'Z', "ZMODEM", zmodemStart, zmodemTurn, zmodemWants, zmodemInput, zmodemStop, true,
     zmodemAvailable},
    {'A', "plain text", plainStart, plainTurn, plainWants, plainInput, plainStop, false, nullptr},
};

// The protocol of a key, if the prompt offered it.
const Protocol* protocolFor(unsigned char key, const std::string& offered) {
  const unsigned char upper = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
  for (const Protocol& protocol : protocols) {
    if (static_cast<unsigned char>(protocol.key) == upper &&
        offered.find(protocol.key) != std::string::npos) {
      return &protocol;
    }
  }
  return nullptr;
}

// The transfer of a channel while it is the one with that serial.
Transfer* liveTransfer(int number, uint64_t serial) {
  Channel* c = caller(number);
  if (!c || c->leaving || !c->transfer || c->transfer->serial != serial) return nullptr;
  return c->transfer.get();
}

// Call the module's event routine with the channel current.
void raise(int number, Transfer& transfer, int16_t event) {
  TransferEventRoutine routine = transfer.descriptor.event;
  if (!routine) return;
  callModule([&] {
    makeCurrent(number);
    routine(event);
  });
}

}  // namespace

int openTransferFile(int number, const std::string& path) {
  const std::string resolved = internal::resolvePath(path);
  int fd = internal::viewedFile(number, resolved);
  if (fd < 0) fd = internal::openRegularFile(resolved);
  // Descriptors 0 to 2 are a program's standard ones when it starts.
  if (fd >= 0 && fd < 3) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  return fd;
}

// Point transferDescriptor, transferText and transferFileName at the
// current channel's transfer, or at nothing.
void pointTransferVariables() {
  Host::State* s = state();
  Transfer* transfer = s ? s->channels[s->loaded].transfer.get() : nullptr;
  transferDescriptor = transfer ? &transfer->descriptor : nullptr;
  transferText = transfer ? transfer->text : nullptr;
  transferFileName = transfer ? transfer->fileName : nullptr;
}

bool transferWantsKeys(const Channel& c) {
  return c.transfer && (c.transfer->stage == Transfer::Stage::prompting ||
                        c.transfer->stage == Transfer::Stage::running);
}

bool transferTakesBytes(const Channel& c) {
  return c.transfer && c.transfer->stage == Transfer::Stage::running && c.transfer->protocol &&
         c.transfer->protocol->binary && !c.transfer->over;
}

// The submitted transfer's prompt: event 1 describes the file, then the
// protocols.
void transferPrompt(int number, uint64_t serial) {
  Transfer* transfer = liveTransfer(number, serial);
  if (!transfer) return;
  if (!transfer->descriptor.event) {
    internal::warn("submitTransfer: the transfer of channel " + std::to_string(number) +
                   " has no event routine");
    state()->channels[number].transfer.reset();
    pointTransferVariables();
    return;
  }
  transfer->stage = Transfer::Stage::prompting;
  raise(number, *transfer, 1);
  transfer = liveTransfer(number, serial);
  if (!transfer) return;
  std::string text = "\rDownload " + bufferText(transfer->text, sizeof transfer->text) + "\r";
  transfer->offered.clear();
  for (const Protocol& protocol : protocols) {
    if (protocol.available && !protocol.available()) {
      text += std::string("  ") + protocol.name + " is not available on this board.\r";
      continue;
    }
    transfer->offered += protocol.key;
    text += std::string("  ") + protocol.key + "  " + protocol.name + "\r";
  }
  text += "  X  cancel\rProtocol: ";
  deliver(number, text);
}

// A key during a transfer: a protocol's key at the prompt starts it; X or
// Escape cancels at any time.
void transferKey(int number, unsigned char key) {
  Channel& c = state()->channels[number];
  Transfer& transfer = *c.transfer;
  if (transfer.stage == Transfer::Stage::running && transfer.protocol->input) {
    if (!transfer.protocol->input(number, transfer, key)) endTransfer(number, true);
    return;
  }
  if (key == 'x' || key == 'X' || key == 0x1b) {
    endTransfer(number, true);
    return;
  }
  if (transfer.stage != Transfer::Stage::prompting) return;
  const Protocol* protocol = protocolFor(key, transfer.offered);
  if (!protocol) return;
  const uint64_t serial = transfer.serial;
  deliver(number, std::string(1, protocol->key) + "\r");
  transfer.protocol = protocol;
  transfer.stage = Transfer::Stage::running;
  raise(number, transfer, 5);
  Transfer* live = liveTransfer(number, serial);
  if (!live) return;
  if (!protocol->start(number, *live)) endTransfer(number, true);
}

// Move every running transfer on by a slice; one whose last line is shown
// waits for the caller's key.
void transferTurns() {
  Host::State* s = state();
  for (int number = 0; number < static_cast<int>(s->channels.size()); ++number) {
    Channel& c = s->channels[number];
    if (!c.inUse || c.leaving || !c.transfer) continue;
    Transfer& transfer = *c.transfer;
    if (transfer.stage != Transfer::Stage::running || !transfer.protocol || transfer.over) continue;
    if (!transfer.protocol->turn(number, transfer)) endTransfer(number, true);
  }
}

// Ask every running transfer what it waits for.
void transferWants(const Host::State& s, Wants& wants) {
  for (const Channel& c : s.channels) {
    if (!c.inUse || c.leaving || !c.transfer) continue;
    const Transfer& transfer = *c.transfer;
    if (transfer.stage != Transfer::Stage::running || !transfer.protocol || transfer.over) continue;
    transfer.protocol->wants(c, transfer, wants);
  }
}

// End a channel's transfer: the protocol lets go, event 8 tells the module
// (not after a hang-up), and the descriptor is gone.
void endTransfer(int number, bool callEvent) {
  Channel* c = channel(number);
  if (!c || !c->transfer) return;
  Transfer& transfer = *c->transfer;
  const uint64_t serial = transfer.serial;
  if (transfer.protocol && transfer.protocol->stop) transfer.protocol->stop(transfer);
  const bool started =
      transfer.stage == Transfer::Stage::prompting || transfer.stage == Transfer::Stage::running;
  if (callEvent && started && c->inUse && !c->leaving) raise(number, transfer, 8);
  if (c->transfer && c->transfer->serial == serial) c->transfer.reset();
  pointTransferVariables();
}

}  // namespace host::core

// Prepare a transfer descriptor for the current channel; 0 when the channel
// has a transfer already or no caller.
int beginTransfer() {
  host::Host::State* s = host::core::state();
  if (!s) return 0;
  host::Channel* c = host::core::caller(s->loaded);
  if (!c || c->transfer) return 0;
  c->transfer = std::make_unique<host::Transfer>();
  c->transfer->serial = ++s->serials;
  host::core::pointTransferVariables();
  return 1;
}

// Hand the prepared transfer to the host: "?" asks the caller for a protocol
// once the module's routine has returned; the empty text drops it.
void submitTransfer(const char* text) {
  host::Host::State* s = host::core::state();
  if (!s) return;
  const std::string_view request = text ? text : "";
  const int number = s->loaded;
  host::Channel* c = host::core::caller(number);
  if (!c || !c->transfer || c->transfer->stage != host::Transfer::Stage::prepared) {
    if (!request.empty()) host::internal::warn("submitTransfer: no transfer was prepared");
    return;
  }
  if (request == "?") {
    c->transfer->stage = host::Transfer::Stage::submitted;
    host::core::defer({.kind = host::Deferred::Kind::transferPrompt,
                       .channel = number,
                       .serial = c->transfer->serial});
    return;
  }
  if (!request.empty()) {
    host::internal::warn("submitTransfer: \"" + std::string(request) + "\" is no request");
  }
  c->transfer.reset();
  host::core::pointTransferVariables();
}
