#pragma once

// A dialog seam that tests script: it records what a holder opens, and the test answers,
// dismisses or lets an `onOpen` hook answer at once.

#include "app/kit/dialog_seam.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::test {

class FakeDialogSeam : public DialogSeam {
public:
  struct Opened {
    int id = 0;
    DialogRequest request;
    // Still open: neither answered, dismissed nor closed by the holder.
    bool open = true;
    // Closed by the holder's close().
    bool closedByHolder = false;
  };

  // Dialogs still open end without an answer, and every waiter wakes at once: the test's event
  // loop may not run again.
  ~FakeDialogSeam() override {
    for (Opened &opened : m_opened)
      finish(opened.id, {});
    for (const auto &[id, waiter] : m_waiters)
      waiter->wakeNow();
  }

  // Called for every dialog as it opens; an answer given here ends it (none dismisses it).
  std::function<std::optional<std::optional<QVariant>>(const Opened &)> onOpen;

  int open(DialogRequest request) override {
    const int id = m_nextId++;
    m_opened.push_back(Opened{id, std::move(request)});
    m_waiters[id] = std::make_shared<detail::DialogWaiter>();
    if (onOpen) {
      if (const auto answer = onOpen(m_opened.back()))
        finish(id, answer->value_or(QVariant()));
    }
    return id;
  }
  QCoro::Task<QVariant> result(int id) override {
    const auto found = m_waiters.find(id);
    if (found == m_waiters.end())
      co_return QVariant();
    const std::shared_ptr<detail::DialogWaiter> waiter = found->second;
    if (!waiter->done)
      co_await qCoro(waiter.get(), &detail::DialogWaiter::finished);
    co_return QVariant(waiter->value);
  }
  void close(int id) override {
    if (Opened *opened = find(id); opened && opened->open)
      opened->closedByHolder = true;
    finish(id, {});
  }

  // The dialog answers with the value.
  void answer(int id, const QVariant &value) { finish(id, value); }
  // A press outside or Escape.
  void dismiss(int id) { finish(id, {}); }

  const std::vector<Opened> &opened() const { return m_opened; }
  // The dialogs still open whose component's file name ends with `name`.
  std::vector<Opened> openNamed(const QString &name) const {
    std::vector<Opened> found;
    for (const Opened &opened : m_opened) {
      if (opened.open && opened.request.component.toString().endsWith(name))
        found.push_back(opened);
    }
    return found;
  }
  Opened *find(int id) {
    for (Opened &opened : m_opened) {
      if (opened.id == id)
        return &opened;
    }
    return nullptr;
  }

private:
  void finish(int id, const QVariant &value) {
    Opened *opened = find(id);
    if (!opened || !opened->open)
      return;
    opened->open = false;
    m_waiters[id]->finish(value);
  }

  int m_nextId = 1;
  std::vector<Opened> m_opened;
  std::map<int, std::shared_ptr<detail::DialogWaiter>> m_waiters;
};

} // namespace ostrel::test
