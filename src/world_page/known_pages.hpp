#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the page checks lately found out about whole pages, so that a page the
// process judges again (a turn's candidate at its commit, the stored copy at the
// next turn) is not read again. A page is known by its exact bytes, and what is
// remembered of it depends on nothing else: a known page reads as it would
// afresh, and a page changed by a single byte is a stranger.
namespace vantrel {

template <typename Reading, std::size_t Capacity>
class KnownPages {
public:
    std::optional<Reading> find(std::string_view page) {
        const std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (entry.page == page) return entry.reading;
        return std::nullopt;
    }

    // Brings a known page to the front with the reading given; otherwise the
    // page takes the place of the one remembered longest ago.
    void remember(std::string_view page, const Reading& reading) {
        {
            const std::lock_guard lock(mutex_);
            const auto known = std::find_if(entries_.begin(), entries_.end(),
                                            [&](const Entry& entry) { return entry.page == page; });
            if (known != entries_.end()) {
                known->reading = reading;
                std::rotate(entries_.begin(), known, known + 1);
                return;
            }
        }
        Entry entry{std::string(page), reading};  // the copy is made outside the lock
        const std::lock_guard lock(mutex_);
        if (entries_.size() == Capacity) entries_.pop_back();
        entries_.insert(entries_.begin(), std::move(entry));
    }

private:
    struct Entry {
        std::string page;
        Reading reading;
    };

    // Guards entries_. Taken alone and held for a comparison or an insertion
    // only: never while a page is read, never with another lock.
    std::mutex mutex_;
    std::vector<Entry> entries_;  // the most recently remembered first
};

// What the checks of this process lately found a page to be: its own canonical
// form against the built-in title page, or, more, a page validate_generated_page
// returns unchanged (such a page is canonical too: its canonical form comes from
// the same split, structure check and world root reading). Two are kept: the
// page a turn accepted, which its commit checks again, and the page before it,
// which the contract folder's copy holds until that commit.
enum class PageStanding { Canonical, Generated };
KnownPages<PageStanding, 2>& checked_world_pages();

}  // namespace vantrel
