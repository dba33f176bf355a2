// The host's own records behind host::Host: everything the host keeps, in
// the one record a Host owns, so that a Host's life is theirs. The channels,
// the modules and their cycle routines, the queue of deferred work, the
// pending output, the message files, the data files, the text streams and
// the transfer programs. Shared by the files of host/; nothing outside host/
// includes it but the tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "host/internal.h"
#include "host/messages.h"

namespace host {

// The words of one input line as the host variables hold them, kept for a
// channel while another channel is current. Words are offsets into text.
struct InputLine {
  char text[maxInputLength + 1] = {};
  int length = 0;
  int wordCount = 0;
  int16_t words[maxInputWords] = {};
};

// A plain listing running on a channel (listing.cpp).
struct Listing {
  uint64_t serial = 0;
  TextStream* stream = nullptr;
  PlainRoutine done = nullptr;
  bool waiting = false;       // the pause prompt is showing
  bool finished = false;      // the end is reached; the completion is queued
  bool afterFullRow = false;  // the last row filled the width without a line end
  bool hasAhead = false;      // a row read ahead to see whether more follow
  std::string ahead;
  std::string behind;  // what the module sent meanwhile, in terminal form
};

struct Transfer;
struct Channel;

// How a protocol of the transfer service does its work (transfer.cpp).
struct Protocol {
  char key;          // the key that picks it at the download prompt
  const char* name;  // its line at the prompt
  // Start after event 5 has given the path; false when it cannot start.
  bool (*start)(int channel, Transfer& transfer);
  // Move the transfer on by one slice; false when it has ended.
  bool (*turn)(int channel, Transfer& transfer);
  // What it waits for before its next turn.
  void (*wants)(const Channel& channel, const Transfer& transfer, Wants& wants);
  // A byte from the caller while it runs; false when it has ended. nullptr:
  // X and Escape cancel and other keys are ignored.
  bool (*input)(int channel, Transfer& transfer, unsigned char byte);
  // Let go of what the protocol holds (the transfer ends or the line drops).
  void (*stop)(Transfer& transfer);
  // Bytes pass both ways unchanged while it runs: no line-end or flow-control
  // handling of the caller's bytes, no translation of what goes out.
  bool binary;
  // Whether the board can offer it now; nullptr: always.
  bool (*available)();
};

// A transfer of a channel, from beginTransfer to its end (transfer.cpp).
struct Transfer {
  enum class Stage { prepared, submitted, prompting, running };
  uint64_t serial = 0;
  Stage stage = Stage::prepared;
  TransferDescriptor descriptor{};
  char text[transferTextSize] = {};
  char fileName[transferNameSize] = {};
  const Protocol* protocol = nullptr;
  std::string offered;  // the keys the prompt offered
  // The last line is shown (done, cancelled or given up); the caller's key
  // ends the transfer, so that the page's redraw does not drop the line
  // unseen.
  bool over = false;

  int file = -1;  // the file being sent

  // The plain send (transfer.cpp).
  uint64_t offset = 0;               // bytes of it read so far
  uint64_t bytesSent = 0;            // bytes the caller was sent of it
  bool afterCarriageReturn = false;  // the last byte read was a CR
  bool endedWithLineEnd = true;

  // A transfer program wired to the channel (transfer_zmodem.cpp).
  int program = -1;            // its process, until it is reaped
  int programHandle = -1;      // readable once the process exits, or -1
  int programSocket = -1;      // our end of its standard input and output
  std::string toProgram;       // the caller's bytes it has not taken yet
  bool programClosed = false;  // its output ended
  bool programDone = false;    // it is reaped and its output is all sent
  std::string programFolder;   // holds the name the file is sent under
  std::string programLink;     // that name
  Clock::time_point startedAt{};
  bool answered = false;  // the caller's receiver has spoken
};

// A UTF-8 character a caller is typing: what its bytes so far give, the
// bytes still to come and its length (typed_text.cpp).
struct Utf8Typing {
  char32_t code = 0;
  int needed = 0;
  int length = 0;
};

// Where line input stands in an escape sequence a key sent (channel.cpp).
enum class LineEscape : uint8_t { none, afterEscape, bracket, afterO };

// Everything the host knows of one channel.
struct Channel {
  bool inUse = false;
  bool leaving = false;  // the hang-up routines are running
  Transport* transport = nullptr;
  Account account;
  UserAccount user{};
  ChannelState state{};
  EntryContext entry{};

  std::string typing;  // the line being typed
  Utf8Typing typedUtf8;
  LineEscape lineEscape = LineEscape::none;
  int lineEscapeLength = 0;
  bool afterCarriageReturn = false;
  InputLine saved;        // the input variables while another channel is current
  std::string typedLine;  // the last line as typed, for restoreInputLine
  std::string pending;    // pending input and how much of it is taken
  std::size_t pendingTaken = 0;

  // What the caller typed that the host has not handled yet (Host::type),
  // and what the caller's keys did on the turn its share was last counted.
  std::string typedAhead;
  std::size_t typedTaken = 0;
  bool awaitingTurn = false;  // in the state's list of channels with keys waiting
  uint64_t shareTurn = 0;
  int shareKeys = 0;
  uint64_t shareOutput = 0;

  CharInterceptor interceptor = nullptr;
  int pauseCharacter = 0x13;
  int resumeCharacter = 0x11;
  bool paused = false;
  std::string held;  // output held while the caller paused it

  std::unique_ptr<Listing> listing;
  std::unique_ptr<Transfer> transfer;
};

// Work the host does after the module routine that asked for it returns.
struct Deferred {
  enum class Kind { character, listingEnd, transferPrompt };
  Kind kind;
  int channel;
  unsigned char character = 0;
  uint64_t serial = 0;  // the listing or transfer it belongs to
};

// The pending output and the text variables (output.cpp).
struct OutputState {
  std::string pending;
  std::vector<internal::TextRun> textRuns;  // the stretches of pending that are text
  std::map<std::string, TextVariableRoutine, std::less<>> variables;
  std::set<std::string, std::less<>> reportedUnknown;
};

// Frees a data file (datafile.cpp).
struct DataFileCloser {
  void operator()(DataFile* file) const;
};

// The data files open and the one the record operations work on
// (datafile.cpp).
struct DataFiles {
  std::vector<std::unique_ptr<DataFile, DataFileCloser>> open;
  DataFile* current = nullptr;
};

// Closes a text stream (textstream.cpp).
struct TextStreamCloser {
  void operator()(TextStream* stream) const;
};

// The text streams open (textstream.cpp).
struct TextStreams {
  std::vector<std::unique_ptr<TextStream, TextStreamCloser>> open;
  // Streams whose readers came near the end of what their buffers hold, to
  // be read ahead between two turns of the cycle routines.
  std::vector<TextStream*> readAhead;
  uint64_t bytesRead = 0;     // by every stream since the host began
  uint64_t bytesFetched = 0;  // from the files, a buffer at a time
  uint64_t looks = 0;         // at a stream's buffer (textPeek)
};

// The cycle routines of the modules and what they did on their last turn
// (loop.cpp).
struct CycleRoutines {
  std::vector<PlainRoutine> routines;
  std::vector<char> worked;     // each routine read a stream or sent output
  bool didWork = false;         // one of them did
  bool didWorkQuietly = false;  // and none sent anything
};

// A transfer program told to stop and not yet reaped (transfer_zmodem.cpp).
struct StoppingProgram {
  pid_t pid;
  int handle;  // a descriptor readable once it exits, or -1
  Clock::time_point killBy;
  bool killed = false;
};

struct Host::State {
  Host* owner = nullptr;
  std::string dataDirectory = ".";
  std::vector<Channel> channels;
  int loaded = 0;  // the channel whose input the host variables hold
  std::vector<ModuleDescriptor*> modules;
  CycleRoutines cycle;
  std::vector<void*> libraries;
  std::deque<Deferred> deferred;
  int moduleCalls = 0;  // module routines running now
  bool draining = false;
  bool shutDown = false;
  uint64_t serials = 0;
  uint64_t bytesSent = 0;  // bytes handed to transports
  // Keys handled and turns of the cycle routines since the host began: what
  // a text stream looks at before it asks the file's size again.
  uint64_t moments = 1;
  // Turns of the loop, and the channels whose typed keys wait for their turn.
  uint64_t turns = 0;
  std::vector<int> typing;
  OutputState output;
  internal::MessageState messages;
  DataFiles dataFiles;
  TextStreams streams;
  std::vector<StoppingProgram> stopping;
};

namespace core {

// The state of the Host that exists, or nullptr.
Host::State* state();
// The channel record of a channel number, or nullptr when out of range.
Channel* channel(int number);
// The channel record of a channel with a caller, or nullptr.
Channel* caller(int number);

// Call a module routine. What it defers waits until the host's entry point
// that led to the call (receive, turn, logon, ...) runs the queue.
template <class Call>
void callModule(Call&& call);
// Run the deferred work, unless a module routine is running.
void runDeferred();
// Read ahead for the streams that asked for it, one after the other, while
// `stop` says nothing waits; false when it stopped them (the rest are read
// when their readers need it, or next time).
bool readAhead(const std::function<bool()>& stop);
// Queue work for after the running module routine (at once when none runs).
void defer(Deferred work);
// Drop the deferred work of a channel.
void dropDeferred(int channel);

// Handle one byte from a channel's caller (typed or injected).
void handleByte(int channel, unsigned char byte);
// Handle a channel's typed keys as far as its share of this turn goes; the
// rest waits (typed_text.cpp).
void takeTyped(int channel);
// True when a channel's typed keys wait for something other than the next
// turn: output paused without a resume key typed, or output full.
bool typedHeldBack(const Channel& channel);
// Bytes held for a channel's caller: keys not yet handled, output paused or
// behind a listing, and what its transport has queued.
std::size_t heldFor(const Channel& channel);
// Forget a channel's typed keys and let go of their memory.
void dropTyped(Channel& channel);
// Take one byte a caller sent: a UTF-8 caller's characters as CP437, then
// each to handleByte with the deferred work after it (typed_text.cpp).
void typedByte(int channel, unsigned char byte);
int decodeTyped(Utf8Typing& typing, unsigned char byte, unsigned char out[2]);
// Make a channel current (the host variables follow).
void makeCurrent(int channel);
// Clear a channel's input line, pending input and the line being typed.
void clearInput(Channel& channel, int number);
// Make text the current channel's input line, split into words.
void setInputLine(std::string_view text);
// Point the transfer variables at the current channel's transfer.
void pointTransferVariables();

// Text in the host's form ("\r" line ends, CP437) turned into the bytes the
// caller's terminal gets.
// The bytes of the text runs are characters to show, controls included.
std::string terminalForm(const Channel& channel, std::string_view text,
                         const std::vector<internal::TextRun>& runs = {});
// Text with every escape sequence taken out, for a caller without ANSI
// (plain_terminal.cpp).
std::string withoutEscapes(std::string_view text);
// Bytes in terminal form to a channel: behind a running listing (unless they
// are the listing's own), held while the caller paused output, else sent.
void route(Channel& channel, std::string_view bytes, bool listingOwn = false);
// Host text to a channel, as sendOutput sends the pending output.
void deliver(int channel, std::string_view text);
// Send what waits in held to the transport.
void releaseHeld(Channel& channel);

// The host menu (core_menu.cpp).
void showMenu(int channel);
void menuLine(int channel);
void enter(int channel, int module, std::string_view entryFilePath, std::string_view pending);
void leaveModule(int channel);
void logoff(int channel);
// Every module's hang-up routine for a channel, then the channel is freed.
void hangUp(int channel);

// The listing (listing.cpp).
void listingKey(int channel, unsigned char key);
void listingEnd(int channel, uint64_t serial);
// End a channel's listing without its completion routine; what waited behind
// it is sent when release is set, else dropped.
void endListing(Channel& channel, bool release);

// Transfers (transfer.cpp).
void transferKey(int channel, unsigned char key);
void transferPrompt(int channel, uint64_t serial);
void transferTurns();
void endTransfer(int channel, bool callEvent);
bool transferWantsKeys(const Channel& channel);
// True while a binary transfer runs on the channel: its bytes skip line-end
// and flow-control handling.
bool transferTakesBytes(const Channel& channel);

// What the running transfers wait for.
void transferWants(const Host::State& state, Wants& wants);
// The file a transfer on a channel sends for a path: the one that channel
// views at that path, even when the path names another file by now, else
// the path opened as viewing opens it (regular files only, never blocking).
// A descriptor of the transfer's own (3 or above), or -1.
int openTransferFile(int channel, const std::string& path);

// ZMODEM through the sz program (transfer_zmodem.cpp).
bool zmodemAvailable();
bool zmodemStart(int channel, Transfer& transfer);
bool zmodemTurn(int channel, Transfer& transfer);
void zmodemWants(const Channel& channel, const Transfer& transfer, Wants& wants);
bool zmodemInput(int channel, Transfer& transfer, unsigned char byte);
void zmodemStop(Transfer& transfer);
// Reap transfer programs that were told to stop; one that outlives its grace
// is killed.
void reapPrograms();
// What the stopped programs wait for: their exit, or the end of their grace.
void programWants(const Host::State& state, Wants& wants);
// Kill and reap every stopped program (the host ends).
void endPrograms();

// The time on the host's clock.
Clock::time_point now();

// Keep the latest maxKeptPlaces of a caller's places (places.cpp).
void boundPlaces(std::vector<Place>& places);

// The exported function symbols of an ELF shared object whose names start
// with prefix (elf.cpp). Throws StartupError when the file is not one.
std::vector<std::string> exportedFunctions(const std::string& path, std::string_view prefix);

// Translate CP437 bytes 0x80-0xFF into UTF-8 (channel_output.cpp).
std::string cp437ToUtf8(std::string_view bytes);

// Keeps count of the module routines running, also when one throws.
struct ModuleCallScope {
  Host::State* state;
  explicit ModuleCallScope(Host::State* s) : state(s) { ++state->moduleCalls; }
  ~ModuleCallScope() { --state->moduleCalls; }
  ModuleCallScope(const ModuleCallScope&) = delete;
  ModuleCallScope& operator=(const ModuleCallScope&) = delete;
};

template <class Call>
void callModule(Call&& call) {
  ModuleCallScope scope(state());
  call();
}

}  // namespace core
}  // namespace host
