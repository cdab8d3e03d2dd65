// A small X session manager for the tests, on the same libSM that desktops' session managers use:
// it prints the address for SESSION_MANAGER, asks its clients to save themselves for a logout when
// a line "logout" arrives on its standard input ("logout-without-questions": allowing them no
// questions, as a desktop that logs out at once does), and prints what they answer, one line each:
//   registered | interact-request | interact-done cancel=0|1 | save-yourself-done success=0|1 | closed
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>

namespace
{

// Clients that have opened the session protocol. newClient adds them; closeConnection removes them
// on an orderly goodbye, and main does so when the connection breaks.
std::vector<SmsConn> g_clients;
// Accepted ICE connections, which main polls. One appears here before its client appears in
// g_clients, because the session protocol is set up by messages that arrive later on that
// connection.
std::vector<IceConn> g_connections;

// Flushes after each line, because stdout is block-buffered when it is a pipe and a waiting reader
// would otherwise not see the answer.
void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

// Gives the client its ID, which has to happen before it is asked to save. A null previousId means
// the client is new and not restored from an earlier session.
Status registerClient(SmsConn connection, SmPointer, char *previousId)
{
    static int counter = 0;
    char *id = SmsGenerateClientID(connection);
    // SmsGenerateClientID can fail and return null; a counted name then keeps the IDs within this
    // process distinct, such as 1ivoreldtest1, then 1ivoreldtest2.
    if (!id) {
        id = static_cast<char *>(std::malloc(64));
        std::snprintf(id, 64, "1ivoreldtest%d", ++counter);
    }
    SmsRegisterClientReply(connection, id);
    // A client new to the session is asked once to save its state, as the protocol says.
    if (!previousId)
        SmsSaveYourself(connection, SmSaveLocal, False, SmInteractStyleNone, False);
    // The callback owns previousId, and free accepts the null of a new client.
    std::free(previousId);
    say("registered\n");
    return 1;
}

// Permission is granted at once, without queueing clients behind one another; the dialog type is
// ignored.
void interactRequest(SmsConn connection, SmPointer, int)
{
    say("interact-request\n");
    SmsInteract(connection);
}

void interactDone(SmsConn, SmPointer, Bool cancelShutdown)
{
    say("interact-done cancel=%d\n", cancelShutdown ? 1 : 0);
    // One client's cancel ends the logout for the whole session, so each client is told, including
    // the one that cancelled.
    if (cancelShutdown) {
        for (SmsConn client : g_clients)
            SmsShutdownCancelled(client);
    }
}

// Saves requested by a client itself are ignored; saving starts from registerClient or from a
// logout line.
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) { }

// Phase 2 is granted immediately, without waiting until the other clients have finished their
// first phase.
void saveYourselfPhase2Request(SmsConn connection, SmPointer)
{
    SmsSaveYourselfPhase2(connection);
}

// Answers with save-complete so that the client may change its state again. Nothing further
// follows, even in a logout: no client is told to die.
void saveYourselfDone(SmsConn connection, SmPointer, Bool success)
{
    say("save-yourself-done success=%d\n", success ? 1 : 0);
    SmsSaveComplete(connection);
}

// Handles an orderly goodbye. It runs inside IceProcessMessages, which then does not report an I/O
// error, so the clean-up in main is not run a second time for this connection.
void closeConnection(SmsConn connection, SmPointer, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    // Fetched first, because SmsCleanUp frees the session connection it is read from.
    IceConn ice = SmsGetIceConnection(connection);
    SmsCleanUp(connection);
    g_clients.erase(std::remove(g_clients.begin(), g_clients.end(), connection), g_clients.end());
    g_connections.erase(std::remove(g_connections.begin(), g_connections.end(), ice), g_connections.end());
    // Without this, IceCloseConnection could negotiate the shutdown with the peer instead of
    // closing directly.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    say("closed\n");
}

// The callback owns the properties: each is released first, then the array that holds them.
// Nothing is stored, which is why getProperties answers with an empty list.
void setProperties(SmsConn, SmPointer, int count, SmProp **properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn connection, SmPointer)
{
    SmsReturnProperties(connection, 0, nullptr);
}

// Fills in the callbacks for a new session client; returning 1 accepts it. The mask and the
// assignments below must name the same set of callbacks.
Status newClient(SmsConn connection, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    // Also sets each client_data pointer to null; the callbacks leave that argument unused.
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    g_clients.push_back(connection);
    return 1;
}

// Only processes of this user on this machine reach the private socket.
Bool anyHost(char *)
{
    return True;
}

// A client that goes away is dropped where its connection is read; the default handler would exit.
void ignoreIoError(IceConn) { }

} // namespace

int main()
{
    IceSetIOErrorHandler(ignoreIoError);
    char error[256] = {};
    // Registers the session protocol with ICE, so it must come before connections are accepted.
    if (!SmsInitialize("ivoreld-test", "1.0", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize failed: %s\n", error);
        return 1;
    }
    int listenCount = 0;
    IceListenObj *listeners = nullptr;
    if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections failed: %s\n", error);
        return 1;
    }
    // ICE connection setup and session protocol setup each have their own host check; this sets
    // the first, and SmsInitialize received the second.
    for (int i = 0; i < listenCount; ++i)
        IceSetHostBasedAuthProc(listeners[i], anyHost);
    char *address = IceComposeNetworkIdList(listenCount, listeners);
    say("SESSION_MANAGER=%s\n", address);
    std::free(address);

    // Holds input until its newline arrives, since one read may end in the middle of a line.
    std::string input;
    while (true) {
        std::vector<pollfd> watched;
        // The order of the slots matters below: standard input is slot 0, the listeners follow
        // from slot 1, and the connections come after them.
        watched.push_back({ STDIN_FILENO, POLLIN, 0 });
        for (int i = 0; i < listenCount; ++i)
            watched.push_back({ IceGetListenConnectionNumber(listeners[i]), POLLIN, 0 });
        for (IceConn connection : g_connections)
            watched.push_back({ IceConnectionNumber(connection), POLLIN, 0 });
        // Waits without a time limit; an interrupted poll is simply started again.
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and ends the
        // loop.
        if (watched[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break; // the test has ended
            input.append(buffer, size_t(got));
            // Takes complete lines one by one: "logout\nlog" handles "logout" and leaves "log" for
            // the next read.
            for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
                const std::string line = input.substr(0, end);
                if (line == "logout" || line == "logout-without-questions") {
                    const int style = line == "logout" ? SmInteractStyleAny : SmInteractStyleNone;
                    for (SmsConn client : g_clients)
                        SmsSaveYourself(client, SmSaveBoth, True, style, False);
                    // Printed once per request, even when no client is connected.
                    say("logout-asked\n");
                }
            }
        }
        for (int i = 0; i < listenCount; ++i) {
            if (!(watched[size_t(1 + i)].revents & POLLIN))
                continue;
            IceAcceptStatus status;
            // A failed accept returns null and is dropped. The handshake of an accepted connection
            // is completed by later IceProcessMessages calls.
            if (IceConn connection = IceAcceptConnection(listeners[i], &status))
                g_connections.push_back(connection);
        }
        const std::vector<IceConn> connections = g_connections;
        for (size_t i = 0; i < connections.size(); ++i) {
            if (!(watched[size_t(1 + listenCount) + i].revents & (POLLIN | POLLHUP)))
                continue;
            IceConn connection = connections[i];
            if (std::find(g_connections.begin(), g_connections.end(), connection) == g_connections.end())
                continue;
            if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError) {
                // Walks a copy, because the body erases from g_clients.
                for (SmsConn client : std::vector<SmsConn>(g_clients)) {
                    if (SmsGetIceConnection(client) == connection) {
                        SmsCleanUp(client);
                        g_clients.erase(std::remove(g_clients.begin(), g_clients.end(), client), g_clients.end());
                        say("closed\n");
                    }
                }
                g_connections.erase(
                    std::remove(g_connections.begin(), g_connections.end(), connection), g_connections.end());
                IceSetShutdownNegotiation(connection, False);
                IceCloseConnection(connection);
            }
        }
    }
    IceFreeListenObjs(listenCount, listeners);
    return 0;
}
