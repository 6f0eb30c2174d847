/*
 * Claims the CLIPBOARD selection over an X connection of its own and answers paste requests from a
 * background thread. The constructor finishes its own exchanges with the server before it starts
 * the thread, which from then on is the one reading events. Each request passes through answer(),
 * which writes the value to a property of the requestor's window and then notifies it. A large
 * value only begins there: sendNextChunk() carries it on whenever the reader deletes the property.
 * The destructor wakes the thread through a pipe and joins it before disconnecting.
 */
#pragma once

#include <QByteArray>
#include <QHash>

#include <xcb/xcb.h>

#include <atomic>
#include <thread>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// A program that owns the clipboard on the test's X server: it offers
// `offers` (type to bytes), sending values larger than `chunk` bytes in
// pieces, or never answers at all when `hangs`.
class StandInClipboardOwner {
public:
    StandInClipboardOwner(QByteArray display, QHash<QByteArray, QByteArray> offers, bool hangs = false, int chunk = 64 * 1024)
        : m_offers(std::move(offers))
        , m_hangs(hangs)
        , m_chunk(chunk)
    {
        // The pipe is the stop signal: serve() polls its read end beside the X socket, so a byte
        // written here ends an unlimited wait.
        m_ok = ::pipe2(m_stop, O_CLOEXEC) == 0;
        m_connection = xcb_connect(display.constData(), nullptr);
        // xcb_connect() returns an object even when it fails, so the error has to be asked for. No
        // thread is started then, and the destructor still releases the connection.
        if (xcb_connection_has_error(m_connection)) {
            m_ok = false;
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        // The window is never mapped; it exists because a selection must be owned by a window.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(m_connection, m_window, atom("CLIPBOARD"), XCB_CURRENT_TIME);
        // Setting the owner brings no reply, so the server is asked who owns the selection now.
        // Waiting for that answer also sends the requests queued before it.
        const auto owner = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, atom("CLIPBOARD")), nullptr);
        m_ok = m_ok && owner && owner->owner == m_window;
        std::free(owner);
        if (m_ok)
            m_thread = std::thread([this] { serve(); });
    }

    ~StandInClipboardOwner()
    {
        // Makes the pipe readable, which ends serve() once no X event is left in the queue. The
        // join has to come before the disconnect, since the thread uses the connection until it
        // returns.
        [[maybe_unused]] const ssize_t written = ::write(m_stop[1], "x", 1);
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection)
            xcb_disconnect(m_connection);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

    // Whether it connected and owns the clipboard.
    bool owns() const { return m_ok; }
    // Counts every selection request, including those for TARGETS and those left unanswered, so
    // one paste may add more than one.
    int requests() const { return m_requests; }

private:
    // Waits for a round trip to the server. The 0 (only_if_exists) has the server create an atom
    // it does not know yet; XCB_ATOM_NONE therefore means the request failed.
    xcb_atom_t atom(const QByteArray& name)
    {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    QByteArray name(xcb_atom_t atom)
    {
        auto* reply = xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        QByteArray result = reply ? QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)) : "";
        std::free(reply);
        return result;
    }

    void serve()
    {
        for (;;) {
            // The queue is emptied before sleeping: while answer() waits for replies, xcb may
            // already have read events off the socket, and poll() would not report those again.
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
                ::poll(fds, 2, -1);
                if (fds[1].revents || xcb_connection_has_error(m_connection))
                    return;
                continue;
            }
            // The top bit only marks events that another client sent, so it is masked off before
            // comparing.
            const int type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            else if (type == XCB_PROPERTY_NOTIFY)
                sendNextChunk(*reinterpret_cast<xcb_property_notify_event_t*>(event));
            std::free(event);
        }
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        ++m_requests;
        // No notify event goes out at all, so the requestor waits until it gives up by itself.
        if (m_hangs)
            return;
        xcb_atom_t property = request.property;
        const QByteArray target = name(request.target);
        if (target == "TARGETS") {
            // TARGETS lists itself as well: two offers give three atoms.
            std::vector<xcb_atom_t> targets{atom("TARGETS")};
            for (auto offer = m_offers.cbegin(); offer != m_offers.cend(); ++offer)
                targets.push_back(atom(offer.key()));
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(targets.size()), targets.data());
        } else if (m_offers.contains(target)) {
            const QByteArray value = m_offers.value(target);
            // A value of exactly `m_chunk` bytes still goes in one piece.
            if (value.size() > m_chunk) {
                // In pieces: each one once the reader deleted the last.
                const uint32_t size = uint32_t(value.size());
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                // Deletions on the reader's window are reported only to clients that asked for
                // them. This must precede the INCR property, or the first deletion could be missed
                // and the transfer would never move on.
                xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &events);
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, atom("INCR"), 32,
                                    1, &size);
                // Nothing is sent yet: the first piece follows when the reader deletes the INCR
                // property. One transfer is tracked at a time.
                m_transfer = {request.requestor, property, request.target, value, 0};
            } else {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target,
                                    8, uint32_t(value.size()), value.constData());
            }
        } else {
            // A notify event without a property tells the requestor that this type is refused.
            property = XCB_ATOM_NONE;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(m_connection);
    }

    void sendNextChunk(const xcb_property_notify_event_t& notify)
    {
        // Writing a piece raises a property event too, with the state "new value"; only a deletion
        // by the reader may trigger the next piece.
        if (notify.window != m_transfer.requestor || notify.atom != m_transfer.property
            || notify.state != XCB_PROPERTY_DELETE || m_transfer.sent < 0)
            return;
        // With 150000 bytes and the default chunk of 65536, the pieces are 65536, 65536 and 18928
        // bytes, then an empty one. The empty piece tells the reader that the value is complete,
        // and `sent` becomes -1 so that its deletion is ignored.
        const QByteArray piece = m_transfer.value.mid(m_transfer.sent, m_chunk);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_transfer.requestor, m_transfer.property,
                            m_transfer.type, 8, uint32_t(piece.size()), piece.constData());
        m_transfer.sent = piece.isEmpty() ? -1 : m_transfer.sent + int(piece.size());
        xcb_flush(m_connection);
    }

    struct Transfer {
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        xcb_atom_t type = 0;
        QByteArray value;
        int sent = -1; // -1: none under way
    };

    QHash<QByteArray, QByteArray> m_offers;
    bool m_hangs;
    int m_chunk;
    int m_stop[2] = {-1, -1};
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    Transfer m_transfer;
    // Atomic because the serving thread raises it while the test reads it.
    std::atomic<int> m_requests = 0;
    bool m_ok = true;
    std::thread m_thread;
};

