// The pager's keystrokes: the key map, the escape sequences of cursor, Home,
// End and page keys, redraw, the search prompt, download and leaving the
// pager.
#include <optional>

#include "module/interaction/interaction.h"
#include "module/state/substates.h"

namespace {

// The states of escape decoding, as escapeState holds them.
constexpr int16_t plain = 0;
constexpr int16_t afterEscape = 1;
constexpr int16_t afterBracket = 2;
constexpr int16_t afterO = 3;

// The most bytes after ESC that a sequence may take.
constexpr int longestSequence = 12;

// Leave the pager: close the file, give the caller's terminal and channel
// mode back, and return to the catalogue menu, or (a file the host named on
// entry) out of the module at once: the injected line end takes the caller
// there.
void leavePager() {
  const SessionRecord& session = currentSession();
  if (session.flagWasSet == 0) channelState->flags &= static_cast<uint16_t>(~1u);
  closeViewedFile();
  setCharInterceptor(currentChannel, nullptr);
  outputFormatted(PAGER_ESC "[1;%dr" PAGER_ESC "[0m", userAccount->screenLength);
  sendOutput(currentChannel);
  clearScreen();
  setChannelMode(currentChannel, session.savedChannelMode);
  setSubstate(session.directView == 0 ? Substate::catalogueMenu : Substate::leaving);
  injectInput(currentChannel, 0x0d);
}

// Act on a character typed outside an escape sequence. The digits follow a
// numeric keypad: 8 up, 2 down, 9 page up, 3 page down, 7 home, 1 end.
void pagerKey(SessionRecord& session, int16_t character) {
  switch (character) {
    case 0x0c:
      redrawPage();
      break;
    case 0x1b:
      session.escapeState = afterEscape;
      break;
    case ' ':
      pagerCommand(Move::pageForward);
      break;
    case '/':
      openSearchPrompt(false);
      break;
    case '\\':
      openSearchPrompt(true);
      break;
    case 'n':
      searchAgain(false);
      break;
    case 'N':
      searchAgain(true);
      break;
    case '1':
      pagerCommand(Move::toEnd);
      break;
    case '2':
      pagerCommand(Move::lineForward);
      break;
    case '3':
      pagerCommand(Move::pageForward);
      break;
    case '7':
      pagerCommand(Move::toStart);
      break;
    case '8':
      pagerCommand(Move::lineBack);
      break;
    case '9':
      pagerCommand(Move::pageBack);
      break;
    case '?':
      showHelp();
      break;
    case 'D':
    case 'd':
      clearScreen();
      startDownload();
      break;
    case 'X':
    case 'x':
      leavePager();
      break;
    default:
      break;
  }
}

// The move a whole sequence stands for: ESC [ or ESC O (the introducer),
// then the first number (-1 when the sequence is none of ours) and the final
// byte. The cursor keys, Home, End and the page keys as the common terminal
// programs send them; nothing for a sequence that moves nothing.
std::optional<Move> sequenceMove(char introducer, int parameter, int16_t final) {
  if (parameter < 0) return std::nullopt;
  bool bracket = introducer == '[';
  switch (final) {
    case 'A':
      return Move::lineBack;
    case 'B':
      return Move::lineForward;
    case 'H':
      return Move::toStart;
    case 'F':
      return Move::toEnd;
    case 'K':
      if (bracket) return Move::toEnd;
      return std::nullopt;
    case 'V':
      if (bracket) return Move::pageBack;
      return std::nullopt;
    case 'U':
      if (bracket) return Move::pageForward;
      return std::nullopt;
    case '~':
      if (!bracket) return std::nullopt;
      switch (parameter) {
        case 1:
        case 7:
          return Move::toStart;
        case 4:
        case 8:
          return Move::toEnd;
        case 5:
          return Move::pageBack;
        case 6:
          return Move::pageForward;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

// A sequence has ended with its final byte: run its move, if it has one.
void finishSequence(SessionRecord& session, char introducer, int16_t final) {
  std::optional<Move> move = sequenceMove(introducer, session.escapeParameter, final);
  session.escapeState = plain;
  if (move) pagerCommand(*move);
}

// One byte inside ESC [ or ESC O: a digit of the first number, another
// parameter or intermediate byte (which makes the sequence none of ours), the
// final byte, or anything else, which ends the sequence and is dropped. A
// sequence longer than longestSequence is dropped whole, so no unfinished or
// unknown sequence can hold on to the keys after it.
void sequenceByte(SessionRecord& session, char introducer, int16_t character) {
  ++session.escapeLength;
  if (character >= 0x40 && character <= 0x7e) {
    // ESC [ [ and a letter: a function key of the Linux console.
    if (introducer == '[' && character == '[' && session.escapeLength == 2) {
      session.escapeState = afterO;
      session.escapeParameter = -1;
      return;
    }
    finishSequence(session, introducer, character);
    return;
  }
  if (character < 0x20 || character > 0x3f || session.escapeLength >= longestSequence) {
    session.escapeState = plain;
    return;
  }
  if (character >= '0' && character <= '9' && session.escapeParameter >= 0) {
    session.escapeParameter =
        static_cast<int16_t>(session.escapeParameter * 10 + (character - '0'));
    if (session.escapeParameter > 99) session.escapeParameter = -1;
  } else {
    session.escapeParameter = -1;
  }
}

// ESC and the introducer have come: a sequence starts, its length counting
// the introducer.
void startSequence(SessionRecord& session, int16_t state) {
  session.escapeState = state;
  session.escapeParameter = 0;
  session.escapeLength = 1;
}

}  // namespace

// Give the channel back to line input for the search text, typed on the
// status row after the key that asked for it: / searches forward, \ back.
void openSearchPrompt(bool backward) {
  currentSession().searchBackward = backward ? 1 : 0;
  setSubstate(Substate::searchPrompt);
  drawSearchPrompt(backward ? '\\' : '/');
  setCharInterceptor(currentChannel, nullptr);
}

// The pager's keystroke routine: digits, letters and escape sequences on the
// channel the character arrived on.
uint8_t pagerKeyHandler(int16_t channel, int16_t character) {
  int previous = currentChannel;
  setCurrentChannel(channel);
  SessionRecord& session = currentSession();
  switch (session.escapeState) {
    case plain:
      pagerKey(session, character);
      break;
    case afterEscape:
      // Whatever follows ESC other than "[" or "O" ends the sequence and is
      // dropped.
      if (character == '[') {
        startSequence(session, afterBracket);
      } else if (character == 'O') {
        startSequence(session, afterO);
      } else {
        session.escapeState = plain;
      }
      break;
    case afterBracket:
      sequenceByte(session, '[', character);
      break;
    case afterO:
      sequenceByte(session, 'O', character);
      break;
    default:
      session.escapeState = plain;
      break;
  }
  setCurrentChannel(previous);
  return 0;
}
