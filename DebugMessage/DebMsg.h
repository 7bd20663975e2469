// SPDX-License-Identifier: MIT
/*
 * The debug-message service: the one channel through which the cache library reports its
 * diagnostic lines. It lives in its own shared library so that an application can own it:
 * by default every line goes to standard error, and DebMsgSetSink routes lines elsewhere.
 * Threads: a line is sent from whichever thread ran the failing operation, so lines may arrive
 * from several threads at once; the service itself locks nothing and needs no set-up.
 */
#ifndef DEBMSG_H
#define DEBMSG_H

#if defined(_WIN32)
#if defined(DEBMSG_BUILDING)
#define DEBMSG_API __declspec(dllexport)
#else
#define DEBMSG_API __declspec(dllimport)
#endif
#else
#define DEBMSG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Receives one diagnostic line (without a trailing newline) and the three numbers sent with it.
 * The text belongs to the sender and lives only during the call: copy what must be kept. A sink
 * is called on the sending thread, possibly from several threads at once, so it must be safe to
 * run concurrently (lock around what it shares), and it must not use the cache whose operation
 * is sending the line.
 */
typedef void (*DebMsgSink)(int nId, const char* szText, int nFlags, int nLevel);

/* Hands one line to the current sink. Always returns 0; a null text is ignored. Any thread. */
DEBMSG_API int DebMsg(int nId, const char* szText, int nFlags, int nLevel);

/*
 * Installs a sink and returns the previous one (null for the default); a null sink restores the
 * default, which writes each line to stderr. It may be called from any thread while others send
 * lines: each line goes wholly to the old sink or wholly to the new one. A line that began
 * before the call may still be running in the old sink after it returns, so keep what the old
 * sink uses alive until no operation of the library can be running.
 */
DEBMSG_API DebMsgSink DebMsgSetSink(DebMsgSink pSink);

#ifdef __cplusplus
}
#endif

#endif /* DEBMSG_H */
