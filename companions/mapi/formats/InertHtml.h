#pragma once
// A saved HTML page that runs nothing and fetches nothing when it is opened.

#include <QSet>
#include <QString>

namespace mapi {

// The Content-Security-Policy a saved page carries: no scripts, no frames, no fetches but the
// pictures saved beside it (and data: pictures), inline styles only, no form sends.
QString SavedPagePolicy();

// html with what a browser would run or fetch on opening taken out: script elements, frames,
// objects, embeds, links and base elements, refreshes and other meta commands, on* attributes,
// script URLs, pictures and sources but the files saved beside the page (savedFiles, as the page
// names them) and data: pictures, styles that fetch; then the policy above as the first element
// of the head. Text, layout and links to follow are kept. The result is written anew from its
// tags, so no two pieces left apart join into markup.
QString InertHtml(const QString& html, const QSet<QString>& savedFiles);

}  // namespace mapi
