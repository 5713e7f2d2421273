/*
 * Builds the next state of the board screen from the present one. The edit methods change the
 * shared board object first, so earlier states holding the same pointer see the edit too, and then
 * return a fresh value from kept().
 */
#include "app/page/board/board_view_state.h"

namespace ostrel {

BoardViewState::Shown BoardViewState::shown() const {
  // A load error set beside a board stays hidden; loading is what remains when all three are
  // empty.
  if (board)
    return Shown::board;
  if (ambiguousCandidates)
    return Shown::chooser;
  if (loadError)
    return Shown::error;
  return Shown::loading;
}

BoardViewState BoardViewState::kept() const {
  // Members left out here take their defaults, which drops the candidates and the load error.
  return BoardViewState{.board = board, .lowerPaneWeight = lowerPaneWeight, .searchOpen = searchOpen};
}

BoardViewState BoardViewState::withTaskStatusUpdate(const QString &taskId, const QString &status,
                                                    const std::optional<QString> &performerId) const {
  if (board)
    board->updateStatus(taskId, status, performerId);
  return kept();
}

BoardViewState BoardViewState::withTaskEdit(const QString &taskId, const TaskData &data) const {
  if (board)
    board->editTask(taskId, data);
  return kept();
}

BoardViewState BoardViewState::withAddTask(TaskCard card) const {
  if (board)
    board->appendTask(std::move(card));
  return kept();
}

BoardViewState BoardViewState::withRemoveTask(const QString &idempotencyKey) const {
  if (board)
    board->removeTask(idempotencyKey);
  return kept();
}

BoardViewState BoardViewState::moveSolvedToClosed() const {
  if (board)
    board->moveSolvedToClosed();
  return kept();
}

} // namespace ostrel
