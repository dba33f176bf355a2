// Handing the viewed file to the host's file transfer, and taking the channel
// back when the transfer is over.
#include <cstdio>
#include <cstring>

#include "module/interaction/interaction.h"
#include "module/state/bounded_copy.h"
#include "module/state/substates.h"

namespace {

// Where the name part of a path begins: after its last "/" or "\", the
// first character not counted, so a lone leading separator stays in the name.
std::size_t nameStart(const char* path) {
  for (std::size_t i = std::strlen(path); i > 1; --i) {
    if (path[i - 1] == '\\' || path[i - 1] == '/') return i;
  }
  return 0;
}

// The transfer is over: the channel is the pager's again, at the same top.
void takeChannelBack() {
  currentSession().downloading = 0;
  channelState->module = txpager.moduleNumber;
  resetInput();
  enterPager();
  drawPage();
  drawStatus();
  resetInput();
  injectInput(currentChannel, 0x0c);
  injectInput(currentChannel, 0x0d);
}

}  // namespace

// Hand the viewed file to the host's transfer service; when the host has no
// transfer to offer, the pager keeps the channel.
void startDownload() {
  SessionRecord& session = currentSession();
  char path[sizeof session.fileName];
  copyBounded(path, session.fileName);
  std::size_t name = nameStart(path);

  setCharInterceptor(currentChannel, nullptr);
  inputWords[0][0] = '\0';

  // A path that fileName holds only in part would send some other file. The
  // page comes back with the reason in the status area.
  if (session.fileNameCut != 0) {
    submitTransfer("");
    resumePagerKeys();
    drawPage();
    drawStatus();
    drawReport("The path of this file is too long to download it.");
    return;
  }

  if (beginTransfer() != 0) {
    copyBounded(transferDescriptor->fileName, sizeof transferDescriptor->fileName, path + name);
    path[name] = '\0';
    copyBounded(session.downloadDirectory, path);
    transferDescriptor->event = transferEvent;
    session.downloading = 1;
    submitTransfer("?");
  } else {
    submitTransfer("");
    resumePagerKeys();
  }
  sendOutput(currentChannel);
}

// Answer the host's questions about the transfer of the current channel's
// file, and take the channel back when it is over (event 8). Always 1.
int16_t transferEvent(int16_t event) {
  const SessionRecord& session = currentSession();
  switch (event) {
    case 1:
      std::snprintf(transferText, transferTextSize, "file %s", transferDescriptor->fileName);
      break;
    case 5: {
      // The descriptor's name is cut for display; the path is the file's own.
      const char* name = session.fileName + nameStart(session.fileName);
      std::snprintf(transferText, transferTextSize, "%s%s", session.downloadDirectory, name);
      copyBounded(transferFileName, transferNameSize, name);
      break;
    }
    case 8:
      takeChannelBack();
      break;
    default:
      break;
  }
  return 1;
}
