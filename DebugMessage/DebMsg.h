/*
 * The debug-message service: the one channel through which the cache library reports its
 * diagnostic lines. It lives in its own shared library so that an application can own it:
 * by default every line goes to standard error, and DebMsgSetSink routes lines elsewhere.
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

/* Receives one diagnostic line (without a trailing newline) and the three numbers sent with it. */
typedef void (*DebMsgSink)(int nId, const char* szText, int nFlags, int nLevel);

/* Hands one line to the current sink. Always returns 0; a null text is ignored. */
DEBMSG_API int DebMsg(int nId, const char* szText, int nFlags, int nLevel);

/* Installs a sink and returns the previous one; a null sink restores the default (stderr). */
DEBMSG_API DebMsgSink DebMsgSetSink(DebMsgSink pSink);

#ifdef __cplusplus
}
#endif

#endif /* DEBMSG_H */
