#pragma once

// "/": one self-contained page (inline style and script, nothing fetched
// from elsewhere) that draws the status screen's content from /status.json
// once a second.
extern const char kStatusPage[];
