#pragma once
// What the gateway peer promises its clients beyond the wire formats: the limits it keeps, the
// diagnostic module and GUI request that tests and benchmarks use, and the texts of its refusals.

#include <cstddef>
#include <cstdint>

// ---- diagnostics ----

// Module packages (kinds 3 to 6) for this module id come back to their sender unchanged, with the
// sender's own UID as the sending UID.
inline constexpr uint32_t DV_PEER_ECHO_MODULE_ID = 0xEC40;
// A GUI request with this command is acknowledged (21) and answered (22) at once. The response record
// is the request's data record; its optional cardinals "status" and "error" choose the final status
// (default 7, accepted) and the error code (default 0) of the answer.
inline constexpr int32_t DV_PEER_ECHO_GUI_COMMAND = 9900;
// Final status and error code of a GUI request whose command no handler serves.
inline constexpr uint32_t DV_PEER_GUI_REJECTED = 11; // guiRequestRejected
inline constexpr uint32_t DV_PEER_GUI_UNKNOWN_COMMAND = 1;

// Module command the account client starts with; answered with the same command.
inline constexpr uint16_t DV_PEER_MODULE_START = 100;

// ---- limits ----

// Request header of any request.
inline constexpr size_t DV_PEER_MAX_HEADER = 8 * 1024;
// Body of a login request; the login record of a real client is a few kilobytes.
inline constexpr size_t DV_PEER_MAX_LOGIN_BODY = 64 * 1024;
// Body of an inbound stream request (the block size in radix 64).
inline constexpr size_t DV_PEER_MAX_BLOCK_BODY = 64;
// Payload of one package a client sends; a larger announced length ends the stream (409) before
// any of it is kept.
inline constexpr size_t DV_PEER_MAX_PACKAGE = 1024 * 1024;
// Decompressed size of a record payload (GUI requests, device and session updates).
inline constexpr size_t DV_PEER_MAX_RECORD = 1024 * 1024;
// Bytes queued for one client that has not read them; past this the session ends.
inline constexpr size_t DV_PEER_MAX_QUEUED = 32 * 1024 * 1024;
// Sessions at once, and of those the ones that logged in but never opened a stream.
inline constexpr size_t DV_PEER_MAX_SESSIONS = 10000;
inline constexpr size_t DV_PEER_MAX_PENDING = 1000;
// Open connections at once; more are closed as soon as they are accepted.
inline constexpr size_t DV_PEER_MAX_CONNECTIONS = 8192;
// Largest piece written to an inbound stream at once, as the client reads it.
inline constexpr size_t DV_PEER_MAX_WRITE = 64240;

// ---- times (seconds) ----

// A session that never opened a stream ends after this; one without any contact after the other.
inline constexpr int DV_PEER_PENDING_LIMIT = 60;
inline constexpr int DV_PEER_IDLE_LIMIT = 180;
// Reading a request header or a short body, and writing to a client.
inline constexpr int DV_PEER_IO_LIMIT = 60;

// ---- refusal texts (bodies of 409 and 412 answers) ----

inline constexpr char DV_PEER_TEXT_NO_SESSION[] = "Oturum bulunamadı";
inline constexpr char DV_PEER_TEXT_BAD_LOGIN[] = "Geçersiz giriş isteği";
inline constexpr char DV_PEER_TEXT_BUSY[] = "Sunucu meşgul";
inline constexpr char DV_PEER_TEXT_BAD_DATA[] = "Geçersiz veri";
inline constexpr char DV_PEER_TEXT_BAD_REQUEST[] = "Geçersiz istek";
