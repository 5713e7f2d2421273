#pragma once

// The top-level windows a process shows on an X display, found and asked to close as a window
// manager finds and closes them: by their _NET_WM_PID, and with the WM_DELETE_WINDOW message of
// their protocols.

#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace ostrel::test {

class X11Windows {
public:
  // Connects to `display` (as ":1"); connected() tells whether that worked.
  explicit X11Windows(const QString &display)
      : m_connection(xcb_connect(display.toLatin1().constData(), nullptr)) {
    if (!connected())
      return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_pid = atomNamed("_NET_WM_PID");
    m_protocols = atomNamed("WM_PROTOCOLS");
    m_delete = atomNamed("WM_DELETE_WINDOW");
  }
  ~X11Windows() { xcb_disconnect(m_connection); }
  X11Windows(const X11Windows &) = delete;
  X11Windows &operator=(const X11Windows &) = delete;

  bool connected() const { return xcb_connection_has_error(m_connection) == 0; }

  // The viewable top-level windows of the process `pid`.
  std::vector<xcb_window_t> shownBy(qint64 pid) const {
    std::vector<xcb_window_t> found;
    const Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr)};
    if (!tree.value)
      return found;
    const xcb_window_t *children = xcb_query_tree_children(tree.value);
    for (int i = 0; i < xcb_query_tree_children_length(tree.value); ++i) {
      const Freed<xcb_get_window_attributes_reply_t> attributes{xcb_get_window_attributes_reply(
          m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr)};
      if (!attributes.value || attributes.value->map_state != XCB_MAP_STATE_VIEWABLE)
        continue;
      const Freed<xcb_get_property_reply_t> owner{xcb_get_property_reply(
          m_connection, xcb_get_property(m_connection, 0, children[i], m_pid, XCB_ATOM_CARDINAL, 0, 1),
          nullptr)};
      if (owner.value && xcb_get_property_value_length(owner.value) == 4 &&
          *static_cast<const uint32_t *>(xcb_get_property_value(owner.value)) == uint32_t(pid))
        found.push_back(children[i]);
    }
    return found;
  }

  // Asks each shown window of the process to close; whether it showed one.
  bool close(qint64 pid) const {
    const std::vector<xcb_window_t> windows = shownBy(pid);
    for (const xcb_window_t window : windows) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window;
      message.type = m_protocols;
      message.data.data32[0] = m_delete;
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char *>(&message));
    }
    xcb_flush(m_connection);
    return !windows.empty();
  }

private:
  // What xcb hands out with malloc.
  template <typename T> struct Freed {
    T *value;
    ~Freed() { std::free(value); }
  };

  xcb_atom_t atomNamed(const char *name) const {
    const Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr)};
    return reply.value ? reply.value->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  xcb_connection_t *m_connection;
  xcb_window_t m_root = 0;
  xcb_atom_t m_pid = 0;
  xcb_atom_t m_protocols = 0;
  xcb_atom_t m_delete = 0;
};

} // namespace ostrel::test
