#pragma once

#include <cstddef>

#include "core/punch_record.h"

namespace connectors {

struct ConnectorServices;

// The WebClient target (kind 19): one HTTP request per punch, through the program's HTTP
// client (ConnectorServices::http).
//
// Section "WebClient", read at connect with the slot ("WebClient@Target2" overrides it;
// the whole section for the Header= and Body= lines):
//   URL      the request's URL (default kWebClientUrlDefault, written when missing)
//   Header   "Name: value", one request header per line; may repeat
//   Body     one body line per line (joined with line feeds); may repeat; a body makes the
//            request a POST
// Every text takes the punch's tokens and the user's.
//
// Mode: a request goes out asynchronously (the client waits 500 ms, then "100 Continue#"
// counts as delivered and the final outcome follows) while the slot's status begins with
// "active", i.e. the outcome before it was good; otherwise synchronously, so that the first
// request after connecting or after a failure shows the real outcome. No request holds the
// program: punches behind an open synchronous request wait in order in the slot (at most
// kWebClientMaxWaiting) and leave when its result is there, which also decides their mode.
// Requests start in the order of their punches. Every outcome is logged when it arrives and
// sets the slot's status and colour ("active, ready", or "last punch failed!" with the
// error line naming the punch), also when it comes after the wait of an asynchronous request.
// A punch handed over while the slot showed a failure gets its "Punch sent!" line when its
// request succeeds. A request that failed for a reason that may pass (no answer, 5xx, 408,
// 429) hands its punch back to the slot (core::PortSlots::GiveBackPunch), and the punches
// waiting behind it too, in order; other failures are the punch's own. Disconnecting hands
// back every punch still waiting; the outcome of requests still running is logged when it
// comes. Punches the slot does not keep are named as not delivered, as without a queue.

// The most punches that wait behind an open synchronous request; beyond it the oldest is
// reported as not delivered.
inline constexpr std::size_t kWebClientMaxWaiting = 10000;
// The backlog the client reports while it holds failures back (more than a delivery queue
// hands over to a writer at a time).
inline constexpr std::size_t kWebClientHoldingBacklog = 100000;

// Reads and logs the slot's configuration; the slot is connected with handle 0. Fails (with
// an error line) when the program has no HTTP client.
void OpenWebClient(ConnectorServices& services, int slot);
// Hands back (or reports as not delivered) the punches still waiting; the handle is -1
// afterwards.
void CloseWebClient(ConnectorServices& services, int slot);
// Starts the punch's request, or queues it behind an open synchronous one. False when the
// slot is not connected (reported): the punch was not taken.
bool WebClientPunch(ConnectorServices& services, int slot, core::PunchRecord& record);
// Punches of the slot waiting behind an open synchronous request.
std::size_t WebClientWaiting(ConnectorServices& services, int slot);
// Punches of the slot not yet finished: waiting, and with their request running.
std::size_t WebClientBacklog(ConnectorServices& services, int slot);

}  // namespace connectors
