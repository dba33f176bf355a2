// The numbers of the module's messages and options in its message file, and
// the one routine that prints a message on its own.
#pragma once

namespace message {

inline constexpr int searchBudget = 4;        // option: bytes a search reads a turn
inline constexpr int emptyCatalogue = 6;      // in place of the list
inline constexpr int notAnEntry = 7;          // the number typed is not an entry
inline constexpr int menuHeading = 8;         // heading of the catalogue menu
inline constexpr int entryLine = 9;           // one entry: number, path, description
inline constexpr int menuClosing = 10;        // first closing line of the menu
inline constexpr int maintenanceOffer = 11;   // to privileged callers only
inline constexpr int menuPrompt = 12;         // second closing line of the menu
inline constexpr int cannotOpen = 13;         // the file cannot be opened
inline constexpr int fileOpened = 14;         // before the pager or the listing
inline constexpr int statusText = 15;         // the status area
inline constexpr int statusRows = 16;         // option: 1 to 5 status rows
inline constexpr int statusPosition = 17;     // option: TOP or BOTTOM
inline constexpr int normalRow = 18;          // prefix of a text row
inline constexpr int highlightedRow = 19;     // prefix of a row holding the search text
inline constexpr int maintenanceMenu = 20;    // the maintenance menu and its prompt
inline constexpr int notFound = 21;           // the search text is not below the top
inline constexpr int pathPrompt = 22;         // add dialogue: the file's path
inline constexpr int descriptionPrompt = 23;  // add dialogue: the description
inline constexpr int entrySaved = 24;         // path and description
inline constexpr int numberPrompt = 25;       // delete dialogue: the entry's number
inline constexpr int entryDeleted = 26;       // path
inline constexpr int updateEnd = 27;          // closing text of every screen update
inline constexpr int viewPathPrompt = 28;     // view by path: the file's path
inline constexpr int endMarker = 29;          // the row after the file's last row
inline constexpr int helpScreen = 30;         // the pager's help screen
inline constexpr int nothingSaved = 31;       // a save failed: why (one of 33 to 35)
inline constexpr int nothingDeleted = 32;     // a delete failed: why (one of 33 to 35)
inline constexpr int fileLocked = 33;         // why: another program holds the catalogue file
inline constexpr int diskFull = 34;           // why: no room on the disk
inline constexpr int writeError = 35;         // why: the file could not be written
inline constexpr int noSuchFile = 36;         // path: nothing by that name
inline constexpr int isDirectory = 37;        // path: a folder, not a file
inline constexpr int cannotRead = 38;         // path: not a file that can be read
inline constexpr int pathTooLong = 39;        // path: longer than the most characters given
inline constexpr int pathHasControls = 40;    // path: holds control characters
inline constexpr int entryGone = 41;          // number, path: no longer in the catalogue
inline constexpr int descriptionCodes = 42;   // option: PLAIN or ANSI descriptions
inline constexpr int morePrompt = 43;         // a list pauses after a screenful
inline constexpr int newMark = 44;            // ${TPENTNEW} of a file changed since the last call
inline constexpr int placeKept = 45;          // percent: the pager opens where the caller left
inline constexpr int endShows = 48;           // option: FULL (the last page) or LAST (its last row)
inline constexpr int searchProgress = 49;     // a search under way: the percentage done
inline constexpr int matchPrefix = 50;        // sent in front of the search text on a row

}  // namespace message

// Print message n of the module's message file to the current channel and
// send it.
void printMessage(int n);
