#pragma once
// PST files of our writer whose embedded messages were made to name other messages of the file,
// as damaged files do: a message that holds itself, loops through its embedded messages, or
// names the same ones over and over.

#include <QString>
#include <functional>
#include <vector>

class CPSTEngineLibrary;
class CQMMessageInfo;

namespace pstengine::test {

// A message written with embedded messages, each of which may hold more: every message's
// subject, and the attachments that embed each (in order).
struct EmbeddingPlan {
  QString subject;
  std::vector<EmbeddingPlan> embedded;
};

// Where an embedded message is made to point: path is the attachment indices from the top
// message down to an embedded message; its content becomes that of the message at target
// (empty: the top message).
struct Redirect {
  std::vector<int> path;
  std::vector<int> target;
};

// Writes the plan as the one message of a folder "Inbox" into path, then points each redirected
// embedded message at its target's blocks (the subnode blocks sealed again). False with what
// failed in error.
bool WriteCraftedEmbeddings(const QString& path, const EmbeddingPlan& plan,
                            const std::vector<Redirect>& redirects, QString* error);

// A message that embeds itself through each of its k attachments.
bool WriteSelfEmbedding(const QString& path, int k, QString* error);

// Plans whose embedded messages repeat each other without a loop. Levels: levels of `width`
// attachments ("Level L copy J"), all of a level naming its first, which holds the next level.
// Ring: `size` messages ("Ring I") each embedding the next `links` times ("Next J of I").
void RepeatedLevels(int levels, int width, EmbeddingPlan* plan, std::vector<Redirect>* redirects);
void Ring(int size, int links, EmbeddingPlan* plan, std::vector<Redirect>* redirects);

// Opens every embedded message the engine gives below a record, at every level, as a preview
// opens them: how many there are, and in *depth the deepest level (the record's own is 0).
int OpenEmbeddedRecords(CPSTEngineLibrary& engine, CQMMessageInfo& info, int* depth, int level = 0);

}  // namespace pstengine::test
