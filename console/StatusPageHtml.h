#pragma once
// The status page: one self-contained document (its script and style inline, nothing
// fetched from elsewhere) that asks /status.json every second and shows it.
extern const char* const STATUS_PAGE_HTML;
