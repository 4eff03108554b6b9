// The asynchronous requests: each builder writes its payload text and queues it on a
// socket worker; the reply reaches BussProc on that worker's thread.
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "Communication.h"

#include "Alert.h"
#include "AlertMessageWin.h"
#include "Config.h"
#include "CxLog.h"
#include "DataClassKit.h"
#include "HealthResources.h"
#include "Hooks.h"
#include "IntDate.h"
#include "MainFrame.h"
#include "MessageWin.h"
#include "Testing.h"
#include "Text.h"
#include "UserOperation.h"
#include "article.h"
#include "assessInfo.h"
#include "deviceManager.h"
#include "funcOp.h"
#include "global.h"
#include "healthNote.h"
#include "lifeIndex.h"
#include "realWeather.h"
#include "userAction.h"
#include "userExInfo.h"
#include "userInfo.h"
#include "weatherForecast.h"

namespace {

// The field separator that ends every field. Text also removes it from the texts it copies, so a
// field's content can never hold it.
constexpr wchar_t kSep = L'\x02';

// The payload text: every field followed by the separator, the last one too. Texts
// lose the separators and NULs they hold, so no text can move the fields after it.
class FieldText {
public:
    // Writes the number in decimal, with a minus sign when negative (for example -1 becomes "-1"),
    // then the separator. It returns *this so that chained calls write the fields in call order.
    FieldText& Int(int n) {
        text_ += std::to_wstring(n);
        text_ += kSep;
        return *this;
    }
    FieldText& Text(std::wstring_view s) {
        // Characters 0, 0x02 and 0x03 are dropped and the rest kept in order, so "a", 0x02, "b"
        // becomes the field "ab". An empty text still adds its separator, so it stays an empty
        // field that keeps its place.
        for (const wchar_t c : s)
            if (c != L'\0' && c != L'\x02' && c != L'\x03') text_ += c;
        text_ += kSep;
        return *this;
    }
    // One character as a field of its own.
    FieldText& Char(wchar_t c) { return Text(std::wstring_view(&c, 1)); }
    // Returns a reference to the built text. Callers that concatenate, as PluseCheck_asyn does,
    // get a new string from operator+.
    const std::wstring& Str() const { return text_; }

private:
    // Only grows by appending: once written, a field is never edited or removed.
    std::wstring text_;
};

// The user number to send: -1 stands for the logged-in user's.
int UserOr(int userNo, const CCommunication& comm) { return userNo == -1 ? comm.m_nUserNo.load() : userNo; }

// Returns true after logging a warning under the caller's name when the number is still -1 after
// UserOr. The caller then returns -1 without queueing anything.
bool RefuseNoUser(int userNo, const wchar_t* function) {
    if (userNo != -1) return false;
    LOGF(LOG_WARNING, function, L"nUserNo == -1");
    return true;
}

// Returns a copy of the profile's user, or a default-constructed one while g_pUserInfo is null, so
// callers read its fields without a null check. In that case userType is empty and UserTypeOf
// gives '0'.
struUserW ProfileUser() { return g_pUserInfo ? g_pUserInfo->GetUser() : struUserW{}; }

// The profile's user type as one character; "0" while the profile has none.
wchar_t UserTypeOf(const struUserW& user) { return user.userType.empty() ? L'0' : user.userType.front(); }

// Script values as the pages pass them: numbers may come as texts.
int IntOf(const VALUE& v) {
    // The cast truncates a float toward zero: 3.7 gives 3 and -3.7 gives -3. A string goes through
    // text::WToI, and any other kind of value gives 0.
    if (v.is_int()) return v.get_int();
    if (v.is_float()) return static_cast<int>(v.get_double());
    if (v.is_string()) return text::WToI(v.get_string().c_str());
    return 0;
}
// Reads the item under the key by IntOf's rules, so a value that is neither a number nor a text
// yields 0.
int IntKey(const VALUE& map, const wchar_t* key) { return IntOf(map.get_item(VALUE(key))); }
// Only a string value is taken. A number stored under a text key is not converted but replaced by
// the fallback: a syncFlag given as the number 0 reads as "-1" in UserActionDataOp.
std::wstring TextKey(const VALUE& map, const wchar_t* key, const wchar_t* fallback = L"") {
    const VALUE v = map.get_item(VALUE(key));
    return v.is_string() ? v.get_string() : std::wstring(fallback);
}

}  // namespace

// Takes a context, then a worker, then fills the payload, and gives back everything taken so far
// when a later step fails. It returns -1 on any failure, otherwise what the worker's Push returns.
// logFailures silences only the first two failure logs; a failed fill is always logged.
int CCommunication::QueueRequest(int commandId, const std::wstring& payload, const wchar_t* function,
                                 bool logFailures, std::uint64_t ownerTag) {
    struCommContext* context = AllocateContext();
    if (context == nullptr) {
        if (logFailures) LOGF(LOG_ERROR, function, L"AllocateContext:NULL!");
        return -1;
    }
    // When no worker is available the context is freed here, because nothing else holds it yet.
    CSocketThread* worker = LockOneMinConnect();
    if (worker == nullptr) {
        if (logFailures) LOGF(LOG_ERROR, function, L"LockOneMinConnect fail!");
        FreeContext(context);
        return -1;
    }
    if (!FillPayload(context, commandId, COMM_MODE_ASYNC, payload)) {
        LOGF(LOG_ERROR, function, L"strcpy err!!!");
        worker->SetBusy(false);  // chosen but never queued: nothing else would clear it
        FreeContext(context);
        return -1;
    }
    // The worker and owner tag are set only after the payload is in place, just before Push, so a
    // context freed on an earlier failure never carries them.
    context->pSocketThread = worker;
    context->nOwnerTag = ownerTag;
    return worker->Push(context);
}

// ---- queries -----------------------------------------------------------------------

int CCommunication::PluseCheck_asyn(int userNo) {
    constexpr const wchar_t* kFn = L"CCommunication::PluseCheck_asyn";
    // Without a main frame, or while its state is 0, nothing is sent and the result is 0, not the
    // -1 that a refusal returns.
    if (g_pMainFrame == nullptr || g_pMainFrame->GetState() == 0) return 0;
    userNo = UserOr(userNo, *this);
    if (RefuseNoUser(userNo, kFn)) return -1;
    // The profile is copied once, so the type, group and article-group fields all come from the
    // same snapshot.
    const struUserW user = ProfileUser();
    FieldText f;
    // Field order: user number, user type as one character, group, article group, area code, the
    // newest article number (-1 without an article list), then the address text.
    f.Int(userNo)
        .Char(UserTypeOf(user))
        .Int(user.userGroupNo)
        .Int(user.userArticleGroupNo)
        .Int(m_nAreaCodeNo)
        .Int(g_pArticle ? g_pArticle->m_nMaxNo.load() : -1)
        .Text(g_Config.m_config.macAddress);
    // The three held message numbers travel as one field that carries its own
    // separators, so the payload ends with two separators.
    FieldText numbers;
    // Each of the three numbers is -1 while its object does not exist, so with no weather objects
    // the inner field is "-1" three times, each followed by a separator.
    numbers.Int(g_pWeatherForecast ? g_pWeatherForecast->m_nForecastMessNo.load() : -1)
        .Int(g_pRealWeather ? g_pRealWeather->m_nRealMessNo.load() : -1)
        .Int(g_pLifeIndex ? g_pLifeIndex->m_nLiveIndexMessNo.load() : -1);
    // The numbers field is appended as a whole and never passes through Text, which would strip
    // its inner separators.
    return QueueRequest(COMMAND_PLUSECHECK, f.Str() + numbers.Str() + kSep, kFn);
}

// No user check here: with nobody logged in, the payload's first field is "-1".
int CCommunication::QuestUserInfo_asyn(int userNo, int serverSyncNo, int localSyncNo) {
    FieldText f;
    f.Int(UserOr(userNo, *this)).Int(serverSyncNo).Int(localSyncNo);
    return QueueRequest(COMMAND_USERINFO_QUEST, f.Str(), L"CCommunication::QuestUserInfo_asyn");
}

// Same three fields as the user-info query, but refused when no user number can be found.
int CCommunication::QuestUserExpInfo_asyn(int userNo, int serverSyncNo, int localSyncNo) {
    constexpr const wchar_t* kFn = L"CCommunication::QuestUserExpInfo_asyn";
    userNo = UserOr(userNo, *this);
    if (RefuseNoUser(userNo, kFn)) return -1;
    FieldText f;
    f.Int(userNo).Int(serverSyncNo).Int(localSyncNo);
    return QueueRequest(COMMAND_USEREXINFO_QUEST, f.Str(), kFn);
}

// Sends the user number (-1 replaced by the logged-in one), the parameter number and the server
// sync number, in that order.
int CCommunication::QuestParameter_asyn(int userNo, int parameterNo, int serverSyncNo, int) {
    FieldText f;
    f.Int(UserOr(userNo, *this)).Int(parameterNo).Int(serverSyncNo);
    return QueueRequest(COMMAND_PARAMETER_QUEST, f.Str(), L"CCommunication::QuestParameter_asyn");
}

// The payload is the user number alone: "-1" and a separator when nobody is logged in.
int CCommunication::QuestHealthElementValue_asyn(int userNo) {
    FieldText f;
    f.Int(UserOr(userNo, *this));
    return QueueRequest(COMMAND_ELEMENTVALUE_QUEST, f.Str(), L"CCommunication::QuestHealthElementValue_asyn");
}

namespace {
// The weather and life-index queries: user and area numbers, both refused when unknown.
std::optional<std::wstring> AreaQuery(const CCommunication& comm, const wchar_t* function, int userNo, int areaNo,
                                      int serverNo, int heldNo) {
    // The user is checked before the area, so a missing user is the one logged even when both are
    // missing. An area of -1 falls back to m_nAreaCodeNo and is refused only if that is -1 as
    // well.
    userNo = UserOr(userNo, comm);
    if (RefuseNoUser(userNo, function)) return std::nullopt;
    if (areaNo == -1) areaNo = comm.m_nAreaCodeNo;
    if (areaNo == -1) {
        LOGF(LOG_WARNING, function, L"nAreaNo == -1");
        return std::nullopt;
    }
    FieldText f;
    // For user 12 and area 7 the text starts "12", separator, "7", separator, followed by the two
    // message numbers.
    f.Int(userNo).Int(areaNo).Int(serverNo).Int(heldNo);
    return f.Str();
}
}  // namespace

int CCommunication::QuestWeatherLive_asyn(int userNo, int areaNo, int serverNo, int heldNo) {
    constexpr const wchar_t* kFn = L"CCommunication::QuestWeatherLive_asyn";
    const auto payload = AreaQuery(*this, kFn, userNo, areaNo, serverNo, heldNo);
    // The three area queries build the same payload and differ only in their command number; a
    // refused payload becomes -1 without queueing.
    return payload ? QueueRequest(COMMAND_WEATHERLIVE_QUEST, *payload, kFn) : -1;
}

int CCommunication::QuestWeatherForecast_asyn(int userNo, int areaNo, int serverNo, int heldNo) {
    constexpr const wchar_t* kFn = L"CCommunication::QuestWeatherForecast_asyn";
    const auto payload = AreaQuery(*this, kFn, userNo, areaNo, serverNo, heldNo);
    return payload ? QueueRequest(COMMAND_WEATHERFORECAST_QUEST, *payload, kFn) : -1;
}

int CCommunication::QuestLifeIndex_asyn(int userNo, int areaNo, int serverNo, int heldNo) {
    constexpr const wchar_t* kFn = L"CCommunication::QuestLifeIndex_asyn";
    const auto payload = AreaQuery(*this, kFn, userNo, areaNo, serverNo, heldNo);
    return payload ? QueueRequest(COMMAND_LIFEINDEX_QUEST, *payload, kFn) : -1;
}

// Public and user message queries share one shape: user, server number, held number.
int CCommunication::QuestPublicMess_asyn(int userNo, int serverNo, int heldNo) {
    constexpr const wchar_t* kFn = L"CCommunication::QuestPublicMess_asyn";
    userNo = UserOr(userNo, *this);
    if (RefuseNoUser(userNo, kFn)) return -1;
    FieldText f;
    f.Int(userNo).Int(serverNo).Int(heldNo);
    return QueueRequest(COMMAND_PUBLICMESS_QUEST, f.Str(), kFn);
}

int CCommunication::QuestUserMess_asyn(int userNo, int serverNo, int heldNo) {
    constexpr const wchar_t* kFn = L"CCommunication::QuestUserMess_asyn";
    userNo = UserOr(userNo, *this);
    if (RefuseNoUser(userNo, kFn)) return -1;
    FieldText f;
    f.Int(userNo).Int(serverNo).Int(heldNo);
    return QueueRequest(COMMAND_USERMESS_QUEST, f.Str(), kFn);
}

int CCommunication::QuestUserTypeMess_asyn(wchar_t userType, int serverNo, int heldNo) {
    constexpr const wchar_t* kFn = L"CCommunication::QuestUserTypeMess_asyn";
    // The query carries no user number, but only a logged-in user has a type.
    if (RefuseNoUser(m_nUserNo, kFn)) return -1;
    FieldText f;
    // A type of '\0' means the profile's own type, which is '0' when there is no profile or the
    // profile's type is empty.
    f.Char(userType == L'\0' ? UserTypeOf(ProfileUser()) : userType).Int(serverNo).Int(heldNo);
    return QueueRequest(COMMAND_USERTYPEMESS_QUEST, f.Str(), kFn);
}

int CCommunication::QuestUserGroupMess_asyn(int userGroupNo, int serverNo, int heldNo) {
    // A group number of zero or less is replaced by the profile's group, but only when a profile
    // exists; otherwise it is sent as given.
    if (userGroupNo <= 0 && g_pUserInfo) userGroupNo = g_pUserInfo->GetUser().userGroupNo;
    FieldText f;
    f.Int(userGroupNo).Int(serverNo).Int(heldNo);
    return QueueRequest(COMMAND_USERGROUPMESS_QUEST, f.Str(), L"CCommunication::QuestUserGroupMess_asyn");
}

int CCommunication::QuestPedoRank_asyn(int value) {
    FieldText f;
    // One field only; the value is sent as given.
    f.Int(value);
    return QueueRequest(COMMAND_PEDORANK_QUEST, f.Str(), L"CCommunication::QuestPedoRank_asyn");
}

// ---- uploads -----------------------------------------------------------------------

int CCommunication::UserInfoUpLoad_asyn(const struUserW& user, const struUserExpW& userExp) {
    // Fields are told apart only by position, because FieldText writes no names. Adding, removing
    // or reordering a field moves every field after it.
    FieldText f;
    f.Int(user.userNo).Text(user.userRegName).Int(user.userArticleGroupNo).Text(user.note);
    f.Text(userExp.userPhone)
        .Text(userExp.userMobile)
        .Text(userExp.userEmail)
        .Text(userExp.userQQ)
        .Text(userExp.userMSN)
        .Text(userExp.userLinkAddr)
        .Text(userExp.userBlog)
        .Text(userExp.userMicroBlog)
        .Text(userExp.userName)
        .Text(userExp.userSex)
        .Int(userExp.userBirthday);
    return QueueRequest(COMMAND_USERINFO_UPLOAD, f.Str(), L"CCommunication::UserInfoUpLoad_asyn");
}

int CCommunication::UserOpDataUpLoad_asyn(int) {
    constexpr const wchar_t* kFn = L"CCommunication::UserOpDataUpLoad_asyn";
    // Refused when nobody is logged in or no operation record exists. The day record is copied
    // once, so every field reflects the same moment.
    if (RefuseNoUser(m_nUserNo, kFn) || g_pUserOperation == nullptr) return -1;
    const UserOpDayRecord r = g_pUserOperation->GetDayRecord();
    FieldText f;
    f.Int(r.userNo).Int(r.recDate).Int(r.computerUseSecond).Int(r.mskbUseSecond).Int(r.browerUseSecond);
    // Each application adds four fields, so the field count varies: with two applications the
    // payload has 5 + 8 + 3 = 16 fields.
    for (const auto& app : r.apps) f.Text(app.appName).Int(app.appUseSecond).Int(app.appUsePercent).Int(app.appType);
    f.Int(r.syncNo).Text(r.status).Text(r.note);
    return QueueRequest(COMMAND_USEROPDATA_UPLOAD, f.Str(), kFn);
}

int CCommunication::UserAssessReportUpLoad_asyn(int) {
    // Returns -1 only when no assessment object exists; there is no user check here.
    if (g_pAssessInfo == nullptr) return -1;
    const struAssessReportW r = g_pAssessInfo->GetLastReport();
    FieldText f;
    f.Int(r.userNo).Int(r.assessDate).Int(r.assessPoint_all).Int(r.assessRank_all).Text(r.assessNote_all);
    // Two fields per type, so N types give 5 + 2N + 3 fields in all.
    for (const auto& type : r.types) f.Int(type.point).Int(type.rank);
    f.Int(r.syncNo).Text(r.status).Text(r.note);
    return QueueRequest(COMMAND_USERASSESSREPORT_DATA, f.Str(), L"CCommunication::UserAssessReportUpLoad_asyn");
}

int CCommunication::ArticleCollectionAddUpLoad_asyn(const VALUE& collection) {
    struArticleCollectionW r;
    // A key that is missing or of the wrong kind becomes 0 or an empty text rather than a failure.
    r.userNo = IntKey(collection, L"userNo");
    r.articleNo = IntKey(collection, L"articleNo");
    r.preNode = IntKey(collection, L"preNode");
    r.node = IntKey(collection, L"node");
    r.title = TextKey(collection, L"title");
    r.simpleTitle = TextKey(collection, L"simpleTitle");
    r.keyWords = TextKey(collection, L"keyWords");
    r.articleSimpleBody = TextKey(collection, L"articleSimpleBody");
    r.sourceNote = TextKey(collection, L"sourceNote");
    r.sourceUrl = TextKey(collection, L"sourceUrl");
    r.homePageUrl = TextKey(collection, L"homePageUrl");
    r.collectionFlag = TextKey(collection, L"collectionFlag");
    r.viewTimes = IntKey(collection, L"viewTimes");
    r.folderFlag = TextKey(collection, L"folderFlag");
    r.nodeDispNo = IntKey(collection, L"nodeDispNo");
    r.dispNo = IntKey(collection, L"dispNo");
    r.sourceType = TextKey(collection, L"sourceType");
    r.status = TextKey(collection, L"status");
    r.note = TextKey(collection, L"note");
    // status is read with the rest but is no field of the upload.
    FieldText f;
    // 18 fields in all: four numbers, eight texts, then viewTimes, folderFlag, nodeDispNo, dispNo,
    // sourceType and note.
    f.Int(r.userNo).Int(r.articleNo).Int(r.preNode).Int(r.node);
    f.Text(r.title).Text(r.simpleTitle).Text(r.keyWords).Text(r.articleSimpleBody);
    f.Text(r.sourceNote).Text(r.sourceUrl).Text(r.homePageUrl).Text(r.collectionFlag);
    f.Int(r.viewTimes).Text(r.folderFlag).Int(r.nodeDispNo).Int(r.dispNo).Text(r.sourceType).Text(r.note);
    return QueueRequest(COMMAND_ARTICLECOLLECTION_UPLOAD, f.Str(), L"CCommunication::ArticleCollectionAddUpLoad_asyn");
}

int CCommunication::FuncOpUpLoad_asyn(int userNo, const std::wstring& funcID, int a, int b,
                                      const std::wstring& operation) {
    FieldText f;
    // a and b are sent as given; FuncOp chooses them by elapsed time.
    f.Int(UserOr(userNo, *this)).Text(funcID).Int(a).Int(b).Text(operation);
    return QueueRequest(COMMAND_FUNCOP_UPLOAD, f.Str(), L"CCommunication::FuncOpUpLoad_asyn");
}

int CCommunication::HealthNoteOpUpLoad_asyn(const struHealthNoteW& n) {
    FieldText f;
    // Three numbers, eight texts, syncNo, then status and note: 14 fields.
    f.Int(n.userNo).Int(n.noteNo).Int(n.noteDate);
    f.Text(n.title).Text(n.content).Text(n.sourceType).Text(n.createTime).Text(n.allowShareFlag);
    f.Text(n.shareFlag).Text(n.lastOpCode).Text(n.syncFlag).Int(n.syncNo).Text(n.status).Text(n.note);
    return QueueRequest(COMMAND_HEALTHNOTE_UPLOAD, f.Str(), L"CCommunication::HealthNoteOpUpLoad_asyn");
}

int CCommunication::UserActionOpUpLoad_asyn(const struUserActionW& a) {
    FieldText f;
    f.Int(a.userNo).Int(a.recNo).Int(a.recDate).Int(a.actionNo);
    f.Text(a.responseType).Text(a.sourceType).Text(a.lastOpCode).Text(a.syncFlag);
    f.Int(a.syncNo).Text(a.status).Text(a.note);
    return QueueRequest(COMMAND_USERACTION_UPLOAD, f.Str(), L"CCommunication::UserActionOpUpLoad_asyn");
}

int CCommunication::UploadElementValue_asyn(const struHealthElementW& e) {
    FieldText f;
    f.Int(e.userNo).Text(e.healthElementID).Int(e.valueNo).Text(e.value);
    // Ten fields; the last is always empty.
    f.Int(e.sourceNo).Int(e.healthElementType).Int(e.decLen).Text(e.valueGeneratedTime).Text(e.unitName).Text(L"");
    return QueueRequest(COMMAND_ELEMENTVALUE_UPLOAD, f.Str(), L"CCommunication::UploadElementValue_asyn");
}

int CCommunication::PedometerOrigDataUpLoad_asyn(const struDeviceOrigData& d) {
    FieldText f;
    f.Int(d.userNo).Int(d.sourceNo).Text(d.regDeviceID).Text(d.deviceID);
    f.Text(d.readTime).Text(d.origData).Text(d.devOption);
    // Passes logFailures as true, so a missing context or worker is logged.
    return QueueRequest(COMMAND_PEDOMETER_ORIGDATA_UPLOAD, f.Str(), L"CCommunication::PedometerOrigDataUpLoad_asyn",
                        true);
}

int CCommunication::BloodPressureDataUpLoad_asyn(const struBpPacketW& p) {
    FieldText f;
    f.Int(p.userNo).Int(p.sourceNo).Text(p.regDeviceID).Text(p.deviceID).Text(p.readTime);
    f.Int(p.packetNo).Int(p.recordCount).Int(p.keptCount).Text(p.keptData);
    f.Int(p.discardedCount).Text(p.discardedData).Text(p.note).Text(L"");
    // The packet's requestTag is stored on the context as its owner tag.
    return QueueRequest(COMMAND_BLOODPRESSURE_DATA_UPLOAD, f.Str(), L"CCommunication::BloodPressureDataUpLoad_asyn",
                        true, p.requestTag);
}

int CCommunication::AlertListUpLoad_asyn(const struAlertListW& a) {
    FieldText f;
    // The first field is the number held in m_nUserNo, not a member of the record; the thirteenth
    // and last field is empty.
    f.Int(m_nUserNo).Int(a.alertDate).Int(a.alertNo).Int(a.no);
    f.Text(a.alertType).Text(a.message).Text(a.summary);
    f.Int(a.duraMinute).Int(a.alertMinute).Text(a.lastAlertTime).Int(a.actionNo).Text(a.actionRuleFlag).Text(L"");
    return QueueRequest(COMMAND_ALERTLIST_UPLOAD, f.Str(), L"CCommunication::AlertListUpLoad_asyn");
}

int CCommunication::TestingListUpLoad_asyn(const struTestingResultW& r) {
    // The record has four members; the sixth field stays empty.
    FieldText f;
    // Five fields from the record, then one empty field.
    f.Int(m_nUserNo).Text(r.testingItemID).Text(r.lastTestingTime).Text(r.lastTestingNote);
    f.Int(r.lastTestingPoint).Text(L"");
    return QueueRequest(COMMAND_TESTINGLIST_UPLOAD, f.Str(), L"CCommunication::TestingListUpLoad_asyn");
}

int CCommunication::ArticleViewListUpLoad_asyn(const struArticleViewW& v) {
    FieldText f;
    // The user number comes from m_nUserNo, followed by five numbers and five texts from the view
    // record.
    f.Int(m_nUserNo).Int(v.articleType).Int(v.articleNo).Int(v.mainChannelNo).Int(v.subChannelNo);
    f.Text(v.title).Text(v.sourceNote).Text(v.sourceUrl).Text(v.homePageUrl).Text(v.note);
    return QueueRequest(COMMAND_ARTICLEVIEW_UPLOAD, f.Str(), L"CCommunication::ArticleViewListUpLoad_asyn");
}

// ---- composites ----------------------------------------------------------------------

int CCommunication::FuncOp(const std::wstring& funcID, const std::wstring& operation) {
    // Without a FuncOp object, or without a record for this id, the result is -1 and nothing is
    // sent.
    const std::optional<struFuncOpW> record = g_pFuncOp ? g_pFuncOp->GetFuncOp(funcID) : std::nullopt;
    if (!record) return -1;
    // Seconds from the last use to now.
    const int elapsed = DateDiff(L"ss", record->lastOpTime, GetCurTimeStrSeconds());
    // A last use that cannot be read (a function never used has none) counts as long
    // ago, so that the first use is reported.
    const bool unreadable = elapsed >= kDateDiffBadOlder && elapsed <= kDateDiffFailed;
    int a = 0;
    int b = 0;
    // With lower 60, middle 600 and upper 3600: 30 s sends nothing, 60 to 600 s take tier 1, 601
    // to 3600 s tier 2, and more than 3600 s or an unreadable time tier 3.
    if (unreadable || elapsed > record->upperSecond) {
        a = record->opValueA3;
        b = record->opValueB3;
    } else if (elapsed > record->middleSecond) {
        a = record->opValueA2;
        b = record->opValueB2;
    } else if (elapsed >= record->lowerSecond) {
        a = record->opValueA1;
        b = record->opValueB1;
    } else {
        return 0;
    }
    // A negative b switches off the upload for that tier while the result stays 0.
    if (b < 0) return 0;
    // The queueing result is not checked, so 0 comes back whether or not the upload was queued.
    FuncOpUpLoad_asyn(m_nUserNo, funcID, a, b, operation);
    return 0;
}

int CCommunication::UserActionDataOp(const VALUE& actions) {
    // Anything other than an array gives -1; an empty array gives 0 with nothing sent.
    if (!actions.is_array()) return -1;
    for (std::size_t i = 0; i < actions.length(); ++i) {
        const VALUE item = actions.nth(i);
        struUserActionW a;
        a.userNo = IntKey(item, L"userNo");
        a.recNo = IntKey(item, L"recNo");
        a.recDate = IntKey(item, L"recDate");
        a.actionNo = IntKey(item, L"actionNo");
        a.responseType = TextKey(item, L"responseType");
        a.sourceType = TextKey(item, L"sourceType");
        a.lastOpCode = TextKey(item, L"lastOpCode");
        // A syncFlag that is missing or not a string reads as "-1", so only items whose flag is
        // exactly the text "0" are uploaded.
        a.syncFlag = TextKey(item, L"syncFlag", L"-1");
        a.syncNo = IntKey(item, L"syncNo");
        a.status = TextKey(item, L"status");
        a.note = TextKey(item, L"note");
        // A failed upload does not stop the loop; the result is 0 regardless.
        if (a.syncFlag == L"0") UserActionOpUpLoad_asyn(a);
    }
    return 0;
}

int CCommunication::AlertListUpLoad_BussProc(const std::wstring& reply) {
    // A negative result is passed back unchanged. The other values are read by reply field
    // position: 4 alert number, 5 number, 6 window flag, 8 added text.
    const int retCode = records::ReplyResult(L"CCommunication::AlertListUpLoad_BussProc", COMMAND_ALERTLIST_UPLOAD, reply);
    if (retCode < 0) return retCode;
    const int alertNo = records::ReplyInt(reply, 4);
    const int no = records::ReplyInt(reply, 5);
    const int toMessageWin = records::ReplyInt(reply, 6);
    const std::wstring added = records::ReplyField(reply, 8);
    // With no added text nothing is shown, and the result is 0.
    if (added.empty()) return 0;
    // Each global is read once, so the null check and the call use the same pointer.
    CMessageWin* const messages = g_pMessageWin;
    CAlertMessageWin* const alerts = g_pAlertMessageWin;
    // A non-zero flag goes to the message window when it exists. Otherwise, whether the flag is
    // zero or the message window is missing, the text goes to the alert window if it exists; with
    // neither window the text is dropped and 0 is still returned.
    if (toMessageWin != 0 && messages != nullptr) {
        messages->SetAdditionalMessage(alertNo, no, added);
    } else if (alerts != nullptr) {
        alerts->SetAdditionalMessage(alertNo, no, added);
    }
    return 0;
}
