/*
 * Joins a hit's stored fields into its relative link; the comment id is appended unchanged.
 */
#include "shared/model/task_search_hit.h"

namespace ostrel {

QString TaskSearchHit::link() const {
  QString path = QLatin1Char('/') + projectKey + QLatin1Char('-') + QString::number(projectOrder);
  if (commentId)
    path += QLatin1String("?comment_id=") + *commentId;
  return path;
}

} // namespace ostrel
