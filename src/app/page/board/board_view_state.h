#pragma once

#include "shared/model/board_state.h"
#include "shared/ostrel_api.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel {

// The lower pane's share of the board's height on a new screen.
inline constexpr double kLowerPaneWeight = 0.375;

// What the board screen shows, judged in this order: the board, the project chooser, the load
// failure, loading. A value: every change makes a new one, but the board object is shared by
// the successive values and edited in place by the operations below.
struct BoardViewState {
  std::shared_ptr<BoardState> board;
  double lowerPaneWeight = kLowerPaneWeight;
  bool searchOpen = false;
  std::optional<QList<AmbiguousProjectCandidate>> ambiguousCandidates;
  std::optional<QString> loadError;

  enum class Shown { board, chooser, error, loading };
  Shown shown() const;

  // The same board, weight and search flag, nothing else.
  BoardViewState kept() const;
  // Each applies its edit to the board when there is one and returns kept().
  BoardViewState withTaskStatusUpdate(const QString &taskId, const QString &status,
                                      const std::optional<QString> &performerId) const;
  BoardViewState withTaskEdit(const QString &taskId, const TaskData &data) const;
  BoardViewState withAddTask(TaskCard card) const;
  BoardViewState withRemoveTask(const QString &idempotencyKey) const;
  BoardViewState moveSolvedToClosed() const;
};

} // namespace ostrel
