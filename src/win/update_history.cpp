// The Windows Update agent's history of what it installed, through its COM
// server (Microsoft.Update.Session). QueryHistory reads the agent's local
// database: nothing is asked of an update service.
#include <windows.h>
#include <wuapi.h>

#include <algorithm>

#include "win/delay_load.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {
namespace {

// The newest entries are enough to find the newest install; a PC with years of
// history has thousands, each a COM object.
constexpr LONG kMostEntries = 1000;

// An automation DATE in UTC, as the agent records it, as local time.
// VariantTimeToSystemTime takes the DATE, a double, in a floating-point
// register, which a delay-loaded call's first binding does not keep
// (win/delay_load.h): it is called through its address.
std::optional<LocalTime> local_from_update_date(DATE date) {
    using VariantTimeToSystemTimeFn = INT(WINAPI*)(DOUBLE, LPSYSTEMTIME);
    static const auto to_system_time = reinterpret_cast<VariantTimeToSystemTimeFn>(
        reinterpret_cast<void*>(system_function(L"oleaut32.dll", "VariantTimeToSystemTime")));
    SYSTEMTIME st{};
    FILETIME ft{};
    if (date == 0 || !to_system_time(date, &st) || !::SystemTimeToFileTime(&st, &ft)) return std::nullopt;
    return local_from_filetime(ft);
}

}  // namespace

std::vector<UpdateHistoryEntry> WinPlatform::update_history() {
    ComPtr<IUpdateSession> session;
    HRESULT hr = ::CoCreateInstance(__uuidof(UpdateSession), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUpdateSession),
                                    session.put_void());
    throw_if_failed(hr, "CoCreateInstance(Microsoft.Update.Session)");
    ComPtr<IUpdateSearcher> searcher;
    hr = session->CreateUpdateSearcher(searcher.put());
    throw_if_failed(hr, "IUpdateSession::CreateUpdateSearcher");
    // The history is local whatever this says; offline, nothing else the
    // searcher might do reaches the network either.
    hr = searcher->put_Online(VARIANT_FALSE);
    throw_if_failed(hr, "IUpdateSearcher::put_Online");
    LONG total = 0;
    hr = searcher->GetTotalHistoryCount(&total);
    throw_if_failed(hr, "IUpdateSearcher::GetTotalHistoryCount");
    std::vector<UpdateHistoryEntry> entries;
    if (total <= 0) return entries;
    ComPtr<IUpdateHistoryEntryCollection> history;
    hr = searcher->QueryHistory(0, std::min(total, kMostEntries), history.put());
    throw_if_failed(hr, "IUpdateSearcher::QueryHistory");
    LONG count = 0;
    hr = history->get_Count(&count);
    throw_if_failed(hr, "IUpdateHistoryEntryCollection::get_Count");
    entries.reserve(static_cast<std::size_t>(std::max<LONG>(count, 0)));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUpdateHistoryEntry> item;
        hr = history->get_Item(i, item.put());
        throw_if_failed(hr, "IUpdateHistoryEntryCollection::get_Item");
        UpdateHistoryEntry entry;
        DATE date = 0;
        if (SUCCEEDED(item->get_Date(&date))) entry.date = local_from_update_date(date);
        UpdateOperation operation{};
        if (SUCCEEDED(item->get_Operation(&operation))) entry.operation = static_cast<std::uint32_t>(operation);
        OperationResultCode result{};
        if (SUCCEEDED(item->get_ResultCode(&result))) entry.result = static_cast<std::uint32_t>(result);
        UniqueBstr title;
        if (SUCCEEDED(item->get_Title(title.put())) && title.get() != nullptr)
            entry.title = narrow(title.get(), ::SysStringLen(title.get()));
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace kolvari::win
