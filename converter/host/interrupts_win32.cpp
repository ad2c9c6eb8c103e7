#include <windows.h>

#include <atomic>

#include "interrupts.hpp"

namespace quorvel::converter {
namespace {

std::atomic<int> interrupt_received{0};

BOOL WINAPI note_interrupt(DWORD event) {
  interrupt_received = static_cast<int>(event) + 1;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning would end the process at once: let the conversion clean up
    // and exit while this handler waits.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void install_interrupt_handlers() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

// The launcher's job object ends the converter when the launcher goes.
void end_with_launcher() {}

int pending_interrupt() { return interrupt_received.load(); }

void end_as_interrupted(int) { ExitProcess(1); }

}  // namespace quorvel::converter
