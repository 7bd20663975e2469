// SPDX-License-Identifier: MIT
/*
 * The debug-message service. The sink is one atomic pointer, so lines sent from several threads
 * while another thread swaps the sink reach either the old or the new sink, never a torn one.
 */
#include "DebMsg.h"

#include <atomic>
#include <cstdio>

namespace {

void WriteToStandardError(int, const char* szText, int, int) {
    std::fprintf(stderr, "%s\n", szText);
    std::fflush(stderr);
}

std::atomic<DebMsgSink> g_sink{&WriteToStandardError};

}  // namespace

extern "C" int DebMsg(int nId, const char* szText, int nFlags, int nLevel) {
    if (szText != nullptr) g_sink.load()(nId, szText, nFlags, nLevel);
    return 0;
}

extern "C" DebMsgSink DebMsgSetSink(DebMsgSink pSink) {
    DebMsgSink previous = g_sink.exchange(pSink != nullptr ? pSink : &WriteToStandardError);
    return previous == &WriteToStandardError ? nullptr : previous;
}
