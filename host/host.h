// The host's services as a module sees them: the one header of the boundary
// between the host and its plug-in modules. A module includes this header and
// the C++ standard library, nothing else of the host.
//
// Every routine works for the current channel unless it takes a channel
// number. All calls come on the host's single thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#define HOST_API __attribute__((visibility("default")))

// The version of this header. registerModule passes it to the host, which
// refuses a module built against another version.
inline constexpr int hostApiVersion = 3;

// Limits of the host's records.
inline constexpr int maxInputLength = 255;    // characters kept of one input line
inline constexpr int maxInputWords = 128;     // words of one input line
inline constexpr int maxEntryPath = 255;      // characters of entryFilePath
inline constexpr int transferTextSize = 256;  // bytes of transferText, terminator included
inline constexpr int transferNameSize = 100;  // bytes of *transferFileName, terminator included

// ---------------------------------------------------------------------------
// Routine types and the module descriptor.

using LogonRoutine = int16_t (*)();
using InputRoutine = int16_t (*)();
using PlainRoutine = void (*)();
// A keystroke routine: the channel the character arrived on and the character.
// Returns 0.
using CharInterceptor = uint8_t (*)(int16_t channel, int16_t character);
// A text variable's routine: NUL-terminated text about the current channel.
using TextVariableRoutine = const char* (*)();
// A transfer event routine: the event number; returns 1.
using TransferEventRoutine = int16_t (*)(int16_t event);

// What a module hands to registerModule. The host keeps the pointer for the
// whole run; an empty slot is nullptr.
struct ModuleDescriptor {
  char menuName[25];       // NUL-terminated, at most 24 characters
  LogonRoutine logon;      // 1: a caller logs on
  InputRoutine inputLine;  // 2: a caller enters the module or completes a line
  PlainRoutine leave;      // 3: a caller leaves the module for the host menu
  PlainRoutine slot4;      // 4: unused by this host
  PlainRoutine slot5;      // 5: unused by this host
  PlainRoutine hangup;     // 6: the caller's channel hangs up
  PlainRoutine resize;     // 7: the caller's screen changed size (userAccount has it)
  PlainRoutine slot8;      // 8: unused by this host
  PlainRoutine finish;     // 9: the host shuts down
};

// ---------------------------------------------------------------------------
// The host's variables. They describe the current channel and change with
// setCurrentChannel.

struct ChannelState {
  int16_t module;     // number of the module that owns the caller, 0 at the host menu
  uint16_t substate;  // the module's own state for this channel
  uint16_t flags;     // bit 0 is kept for modules; the host does not read it
};

struct UserAccount {
  uint8_t ansi;          // 1 when the caller's terminal understands ANSI
  uint8_t channelMode;   // the caller's channel mode (see setChannelMode)
  uint8_t screenLength;  // rows on the caller's screen, 7 to 255
  uint8_t utf8;          // 1 when CP437 bytes 0x80-0xFF go out as UTF-8
  uint8_t privileged;    // 1 for catalogue maintenance and view-by-path
  char name[32];         // login name, NUL-terminated
  uint8_t screenWidth;   // columns on the caller's screen, 20 to 255
};

struct EntryContext {
  // A file to show on entry into the module, or empty.
  char entryFilePath[maxEntryPath + 1];
};

// The host's transfer descriptor of the current channel (see beginTransfer).
struct TransferDescriptor {
  char fileName[17];           // name shown to the caller, NUL-terminated
  uint8_t reserved;            // the host's
  TransferEventRoutine event;  // the module's event routine
};

extern HOST_API int16_t currentChannel;
extern HOST_API int16_t channelCount;
extern HOST_API ChannelState* channelState;
extern HOST_API UserAccount* userAccount;
extern HOST_API EntryContext* entryContext;

// The last input line of the current channel. inputText holds the line split
// into words (blanks replaced by NULs) until restoreInputLine joins it again;
// inputWords[0] always points at valid text, an empty word when the line has
// none. inputLength is the length of the line as typed.
extern HOST_API int inputWordCount;
extern HOST_API char* inputWords[maxInputWords];
extern HOST_API char inputText[maxInputLength + 1];
extern HOST_API int inputLength;

// Valid between beginTransfer and the end of the transfer, for the current
// channel.
extern HOST_API TransferDescriptor* transferDescriptor;
extern HOST_API char* transferText;      // transferTextSize bytes
extern HOST_API char* transferFileName;  // transferNameSize bytes

// ---------------------------------------------------------------------------
// Registration.

// Register a module; returns its number (1 for the first). Use registerModule.
HOST_API int16_t hostRegisterModule(ModuleDescriptor* descriptor, int version);

// Register a module's descriptor with the host; returns the module's number.
inline int16_t registerModule(ModuleDescriptor* descriptor) {
  return hostRegisterModule(descriptor, hostApiVersion);
}

// Return the menu name given in a descriptor file ("Menu name: ..."), or
// empty text when the file names none.
HOST_API const char* menuName(const char* descriptorFile);

// Register a text variable: ${name} in a message is replaced by the text the
// routine returns, with the channel the message is printed for current.
HOST_API void registerTextVariable(const char* name, TextVariableRoutine routine);

// Register a routine that runs on every turn of the host's main loop.
HOST_API void registerCycleRoutine(PlainRoutine routine);

// The host's own routine for a descriptor slot; does what the host does by
// default (nothing).
HOST_API void hostDefaultRoutine();

// The time on the clock of the host's main loop, in milliseconds from a
// start of its own: it never goes back. A module measures how long
// something has taken with it (a search that shows its progress after a
// moment); a test of the host moves it forward.
HOST_API int64_t loopMilliseconds();

// ---------------------------------------------------------------------------
// Message files.

struct MessageFile;

// Open a message file of the data directory. A file that is missing or
// malformed stops start-up (the host reports FILE:LINE and exits with 2).
HOST_API MessageFile* openMessages(const char* name);
HOST_API void closeMessages(MessageFile* file);

// Make a message file current; restoreMessages makes the previous one current
// again (a stack).
HOST_API void selectMessages(MessageFile* file);
HOST_API void restoreMessages();

// The text of message n of the current message file, escapes resolved and
// text variables not expanded; empty text when there is no such message.
HOST_API const char* messageText(int n);

// Give a message file the messages of `source`, written in the message
// file's own form, that the file does not hold itself: a module's plain texts
// for messages that an older message file lacks. The file's own texts stay.
HOST_API void defaultMessages(MessageFile* file, const char* source);

// Option message n of the current message file as a number kept within
// [low, high].
HOST_API int numericOption(int n, int low, int high);

// Option message n as one of the tokens (compared without case): 1 for the
// first token.
HOST_API int tokenOption(int n, std::initializer_list<const char*> tokens);

// ---------------------------------------------------------------------------
// Output. The host has one pending output; text appended to it goes to a
// channel with sendOutput. "\r" is the host line end and goes out as CR LF.

// One printf argument, type-erased so that the host can check each conversion
// against the value really passed.
struct FormatArg {
  enum class Kind : uint8_t { integer, unsignedInteger, text, character };
  Kind kind;
  union {
    long long integer;
    unsigned long long unsignedInteger;
    const char* text;
  };

  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>) FormatArg(T v)
      : kind(Kind::integer), integer(v) {}
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FormatArg(T v)
      : kind(Kind::unsignedInteger), unsignedInteger(v) {}
  FormatArg(char c) : kind(Kind::character), integer(static_cast<unsigned char>(c)) {}
  FormatArg(const char* s) : kind(Kind::text), text(s) {}
};

HOST_API void hostOutputFormatted(const char* format, const FormatArg* args, std::size_t count);
HOST_API void hostOutputMessage(int n, const FormatArg* args, std::size_t count);

// Append printf-style text to the pending output. A conversion that does not
// fit its argument, or has none, is left out and logged.
template <class... Args>
void outputFormatted(const char* format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  hostOutputFormatted(format, list, sizeof...(Args));
}

// Append message n of the current message file, formatted with the arguments
// and its text variables expanded.
template <class... Args>
void outputMessage(int n, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  hostOutputMessage(n, list, sizeof...(Args));
}

HOST_API int hostFormatMessage(char* buffer, int size, int n, const FormatArg* args,
                               std::size_t count);

// Put message n of the current message file, formatted as outputMessage
// would append it, into buffer: at most size - 1 bytes and a terminator. The
// pending output is not touched. Returns the length of the whole text, which
// may be more than fit.
template <class... Args>
int formatMessage(char* buffer, int size, int n, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return hostFormatMessage(buffer, size, n, list, sizeof...(Args));
}

// Append text to be shown as it stands, such as a row of a viewed file: every
// byte is one character on the caller's screen, never a format, a line end
// or a control. A control byte shows as its CP437 glyph where the caller's
// character set can show it (UTF-8), else as a placeholder.
HOST_API void outputText(const char* bytes, std::size_t length);

// Transmit the pending output to a channel and empty it.
HOST_API void sendOutput(int channel);
HOST_API void clearPendingOutput();

// Bytes sent to a channel that have not left for its caller yet (waiting
// behind a listing or a pause, or queued on the line): a module that sends
// at length sends its next piece once they are few.
HOST_API long outputWaiting(int channel);

// ---------------------------------------------------------------------------
// Channels.

// Make a channel current: currentChannel, channelState, userAccount,
// entryContext and the input variables follow.
HOST_API void setCurrentChannel(int channel);

// Install a keystroke routine on a channel, or none (nullptr): while one is
// installed every character typed goes to it instead of line input.
HOST_API void setCharInterceptor(int channel, CharInterceptor routine);

// Feed a character into a channel's input as if the caller had typed it.
HOST_API void injectInput(int channel, int character);

// Set a channel's mode byte. The host keeps it for the channel (modules read
// it as userAccount->channelMode); 0 is the plain mode a full-screen module
// asks for while it owns the screen.
HOST_API void setChannelMode(int channel, uint8_t mode);

// Flow control: the pause character holds the channel's output until the
// resume character is typed (0 as resume means XON, 0x11); 0 as the pause
// character turns pausing off.
HOST_API void setFlowControl(int channel, int resume, int pause);

// Drop the channel's output that is queued and not yet sent.
HOST_API void discardChannelOutput(int channel);

// ---------------------------------------------------------------------------
// Line input of the current channel.

// Pending input: the words typed after the module's number at the host menu.
// beginPendingInput starts taking them; advancePendingInput skips blanks;
// hasPendingInput gives the next character, 0 when none is left;
// endPendingInput makes the rest the current input line and returns 0, or
// returns -1 when nothing was pending.
HOST_API void beginPendingInput();
HOST_API void advancePendingInput();
HOST_API char hasPendingInput();
HOST_API int endPendingInput();

// Forget the current input line and any pending input.
HOST_API void resetInput();
// Join the words of the current line back into inputText, as typed.
HOST_API void restoreInputLine();

// ---------------------------------------------------------------------------
// Privileges and text.

// Nonzero when the current caller holds privilege n (1: catalogue
// maintenance and viewing any file by its path).
HOST_API int hasPrivilege(int n);

// Nonzero when the texts are equal, ignoring the case of ASCII letters.
HOST_API int sameText(const char* a, const char* b);
// Nonzero when needle occurs in haystack, ignoring the case of ASCII letters;
// an empty needle occurs nowhere.
HOST_API int containsText(const char* needle, const char* haystack);

// ---------------------------------------------------------------------------
// Keyed data files: fixed-length records, key 0 the NUL-terminated text at
// offset 0, ordered by bytes.

struct DataFile;

inline constexpr int findEqual = 5;
inline constexpr int findGreater = 8;
inline constexpr int findFirst = 12;

// Open (creating when missing) a data file of the data directory. A file that
// is not such a data file stops start-up.
HOST_API DataFile* openDataFile(const char* name, int recordLength);
HOST_API void closeDataFile(DataFile* file);
HOST_API void selectDataFile(DataFile* file);

// Locate a record of the current data file: operation 5 the record whose key
// equals key, 8 the first whose key is greater, 12 the first of all (key not
// used). When found, the record becomes the located record and is copied to
// destination unless destination is nullptr. Nonzero when found.
HOST_API int findRecord(void* destination, const void* key, int keyNumber, int operation, int lock);
// Insert a record; nonzero on success (0 when its key is taken).
HOST_API int insertRecord(const void* record);
// Replace the located record; nonzero on success.
HOST_API int updateRecord(const void* record);
// Delete the located record; nonzero on success.
HOST_API int deleteRecord();

// Why the last insert, update or delete on the current data file was not
// made; changeMade when it was.
inline constexpr int changeMade = 0;
inline constexpr int changeRefused = 1;  // its key is taken, or no record is located
inline constexpr int changeLocked = 2;   // another process holds the file
inline constexpr int changeNoRoom = 3;   // the disk, or the file's size limit, is full
inline constexpr int changeFailed = 4;   // the file could not be written for another reason
HOST_API int dataFileFailure();

// A number that moves on whenever the records of the current data file
// change, by this process or by another writer of the file (one cheap look
// at the file); a module keeping a copy of the records compares it with the
// number of its copy.
HOST_API uint32_t dataFileVersion();

// ---------------------------------------------------------------------------
// Text streams of the host's runtime. Mode "rt": CR LF reads as one newline,
// a lone LF ends a line too, and positions are byte offsets of the file.

struct TextStream;

HOST_API TextStream* textOpen(const char* path, const char* mode);
// Read a line into buffer: at most size - 1 characters, ending after the first
// newline; NUL-terminated. Returns buffer, or nullptr when nothing was read.
// Reaching the end of the file sets the end-of-file indicator.
HOST_API char* textReadLine(char* buffer, int size, TextStream* stream);
// Read up to size bytes as they stand in the file, in any mode (no line end
// is translated). Returns how many were read: fewer than size only at the
// end of the file, which also sets the end-of-file indicator.
HOST_API std::size_t textRead(char* buffer, std::size_t size, TextStream* stream);
// The bytes the stream holds from its position on, without reading them:
// *bytes points at them; returns how many, 0 only at the end of the file.
// *last is set when the file ends right after them. They stay valid until
// the next call that reads, seeks, peeks or closes the stream, and no longer
// than the module's routine that asked runs: between routines the host may
// read the file on into the stream's buffer.
HOST_API std::size_t textPeek(TextStream* stream, const char** bytes, bool* last);
// Move the stream's position `count` bytes on, within what textPeek gave.
HOST_API void textSkip(TextStream* stream, std::size_t count);
HOST_API int64_t textTell(TextStream* stream);
// Seek (whence SEEK_SET, SEEK_CUR or SEEK_END); clears the end-of-file
// indicator. Returns 0 on success.
HOST_API int textSeek(TextStream* stream, int64_t offset, int whence);
HOST_API int textAtEnd(TextStream* stream);
HOST_API int textClose(TextStream* stream);
// Length of the file in bytes, from the stream's handle, as it was at the
// first look of this key or turn of the loop (a file that grows shows its
// new length at the next).
HOST_API int64_t textLength(TextStream* stream);

// Why textOpen would not open a path for reading.
inline constexpr int fileOpens = 0;
inline constexpr int fileMissing = 1;      // nothing by that name
inline constexpr int fileIsDirectory = 2;  // a folder
inline constexpr int fileUnreadable = 3;   // no permission, or not a regular file
HOST_API int textOpenProblem(const char* path);

// What a look at a file tells without opening it.
struct FileFacts {
  int64_t length;    // bytes
  int64_t modified;  // its last change, in seconds since 1970 (UTC)
};

// Look at a file of the data directory without opening it: nonzero, and
// facts filled in, when a regular file is at the path.
HOST_API int fileFacts(const char* path, FileFacts* facts);

// ---------------------------------------------------------------------------
// What the host keeps of a caller from call to call.

// When the current caller last logged on before this call, in seconds since
// 1970: a file changed since is new to them. The start of this call when no
// earlier logon is known (a guest, the local operator, an account's first
// call).
HOST_API int64_t lastLogon();

// Where the current caller left the file that a stream reads, when they have
// read it before and it is unchanged since (the same length and modification
// time): the offset of the top they left it at; -1 when no place is kept.
// An account's places are kept from call to call, a guest's for the call.
HOST_API int64_t keptPlace(TextStream* stream);
// Keep where the current caller leaves the file that a stream reads: the
// offset of the top; 0 forgets the file's place. The host keeps a caller's
// latest places, maxKeptPlaces of them.
HOST_API void keepPlace(TextStream* stream, int64_t offset);
inline constexpr int maxKeptPlaces = 50;

// ---------------------------------------------------------------------------
// The plain listing and file transfer.

// Show a file to the current caller in plain text, a pause prompt every
// screenful (any key goes on, x stops), then call done with the channel
// current. What is sent to the channel meanwhile waits behind the listing.
HOST_API void listFile(const char* path, PlainRoutine done);

// Prepare a transfer for the current channel: nonzero when transferDescriptor
// (and transferText, transferFileName) are ready for the module to fill.
HOST_API int beginTransfer();
// Hand the prepared transfer to the host: "?" shows the download prompt; the
// empty text does nothing.
HOST_API void submitTransfer(const char* text);
