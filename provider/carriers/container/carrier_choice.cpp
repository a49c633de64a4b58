#include "provider/carriers/container/carrier_choice.h"

#include "provider/carriers/container/applet_check.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/modules/reader_list.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/windows/questions.h"
#include "provider/carriers/windows/reader_window.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using Candidate = std::shared_ptr<current_params>;

/// One search of the readers for one name.
class CarrierSearch {
 public:
  CarrierSearch(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const SearchPattern& pattern, ReaderListRef readers,
                AuthPositions positions, Flags<AcquireFlag> flags)
      : call_{call},
        container_{container},
        pattern_{pattern},
        readers_{std::move(readers)},
        positions_{positions},
        flags_{flags},
        creating_{flags.has(AcquireFlag::NewKeyset)},
        window_allowed_{!flags.has(AcquireFlag::Silent) && !carrier_layer(call).settings.find_reader_window_disabled} {}

  Expected<Candidate> run() {
    if (flags_.has(AcquireFlag::ChooseCarrier)) {
      return ask_user_or(NTE_SILENT_CONTEXT);
    }
    const Status ending = search_readers();
    if (ending == READER_NEEDS_CHOICE || (ending.ok() && choice_ && name_taken_ && window_allowed_)) {
      choice_.reset();
      return ask_user_or(NTE_SILENT_CONTEXT);
    }
    RETURN_IF_FAILED(ending == ERROR_FILE_NOT_FOUND ? NTE_BAD_KEYSET : ending);
    return choice_ ? choice_ : nothing_found();
  }

 private:
  Status search_readers() {
    SUPSYS_FIND find = supsys_find_open(
        *readers_->registry, [this](const SUPSYS_CONTEXT& reader) { return does_rdr_match(pattern_, reader); });
    while (!settled_) {
      const Expected<ModuleContext> reader = supsys_find_next(find);
      if (reader.failed()) {
        return reader.status() == SCARD_E_READER_UNAVAILABLE ? Status{} : reader.status();
      }
      if (!names_medium() || reader_has(**reader, ReaderFeature::UniqueName)) {
        reader_searched_ = true;
        RETURN_IF_FAILED(search_applets(**reader));
      }
    }
    return {};
  }

  /// A failure ends the whole search.
  Status search_applets(const SUPSYS_CONTEXT& reader) {
    Candidate candidate = connect(reader);
    const std::uint32_t applets = candidate ? candidate->applet_count : 0;
    for (std::uint32_t applet = 0; candidate && applet < applets && !settled_; ++applet) {
      const Status fit = try_applet(*candidate, applet);
      if (fit.failed()) {
        RETURN_IF_FAILED(pass_over(*candidate, fit));
        continue;
      }
      if (choice_) {
        return READER_NEEDS_CHOICE;
      }
      car_release_reader(*candidate);
      settled_ = !must_be_only_fit(*candidate);
      choice_ = std::exchange(candidate, nullptr);
      if (!settled_ && applet + 1 < applets) {
        candidate = connect(reader);
      }
    }
    return {};
  }

  /// Null if the reader has no usable carrier.
  Candidate connect(const SUPSYS_CONTEXT& reader) {
    Expected<Candidate> candidate = create_new_current_params(call_, flags_, {}, reader, readers_, positions_);
    if (candidate.failed()) {
      return nullptr;
    }
    current_params& carrier = **candidate;
    Status connected = connect_candidate(call_, container_, carrier, flags_);
    if (connected == READER_NOT_FORMATTED && !flags_.has(AcquireFlag::Silent) &&
        ask_carrier_format(call_, container_, carrier.names().reader).ok() &&
        car_format_carrier(call_, container_, carrier).ok()) {
      connected = connect_candidate(call_, container_, carrier, flags_);
    }
    return connected.ok() ? *candidate : nullptr;
  }

  Status try_applet(current_params& candidate, std::uint32_t applet) {
    RETURN_IF_FAILED(car_select_applet(call_, container_, candidate, applet));
    return check_current_applet(call_, container_, candidate, flags_, pattern_);
  }

  /// Succeeds if the search may go on past an applet that does not fit.
  Status pass_over(const current_params& candidate, Status misfit) {
    if (names_medium()) {
      return misfit == ERROR_WRONG_DISK ? Status{} : misfit;
    }
    if (singles_out(candidate) || misfit == NTE_NO_MEMORY || (creates_on_named_reader() && misfit != NTE_PERM)) {
      return misfit;
    }
    if (misfit == NTE_EXISTS) {
      name_taken_ = true;
    } else if (misfit != NTE_BAD_KEYSET && misfit != NTE_PERM && misfit != ERROR_WRONG_DISK) {
      obstacle_ = misfit;
    }
    return {};
  }

  /// Whether the search goes on after a fit, to see if the name is ambiguous.
  bool must_be_only_fit(const current_params& fit) const {
    return !names_medium() && !singles_out(fit) && !creates_on_named_reader() && (creating_ || window_allowed_);
  }

  bool names_medium() const { return !pattern_.names.media_unique.empty(); }

  /// Whether the name can mean no other carrier than this one.
  bool singles_out(const current_params& candidate) const {
    return (!pattern_.names.reader.empty() || !pattern_.names.carrier_type.empty()) &&
           !candidate.reports_unique_names();
  }

  bool creates_on_named_reader() const { return creating_ && !window_allowed_ && !pattern_.names.reader.empty(); }

  Expected<Candidate> nothing_found() {
    if (name_taken_) {
      return NTE_EXISTS;
    }
    const bool carrier_found = reader_searched_ && !names_medium();
    Status failure = obstacle_;
    if (failure.ok()) {
      failure = carrier_found || flags_.has(AcquireFlag::DeleteKeyset) ? NTE_BAD_KEYSET : NTE_KEYSET_ENTRY_BAD;
    }
    if (flags_.has(AcquireFlag::DeleteKeyset) && !carrier_layer(call_).settings.select_window_on_delete) {
      return failure;
    }
    trace("{}", carrier_found ? "Cannot find the container" : "Cannot find any suitable reader");
    return ask_user_or(failure);
  }

  /// `otherwise` is the result if no window may be shown, or none can be.
  Expected<Candidate> ask_user_or(Status otherwise) {
    if (!window_allowed_) {
      return otherwise;
    }
    Expected<Candidate> chosen = select_reader_from_wnd(call_, container_, flags_, pattern_, readers_, positions_);
    return chosen.status() == NTE_SILENT_CONTEXT ? otherwise : chosen;
  }

  CSP_CALL_CTX& call_;
  CRYPT_CONTAINER& container_;
  const SearchPattern& pattern_;
  ReaderListRef readers_;
  AuthPositions positions_;
  Flags<AcquireFlag> flags_;
  bool creating_;
  bool window_allowed_;

  Candidate choice_;
  bool settled_ = false;
  bool reader_searched_ = false;
  bool name_taken_ = false;
  /// Why a carrier could not be searched, or could not take the container. It is not the same as "not found".
  Status obstacle_;
};

}  // namespace

Expected<Candidate> make_choice_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const SearchPattern& pattern,
                                        AuthPositions positions, Flags<AcquireFlag> flags) {
  ASSIGN_OR_RETURN(ReaderListRef readers, carrier_layer(call).reader_lists.kcar_open_rdr_list(
                                              pattern.names.reader, pattern.names.carrier_type));
  ASSIGN_OR_RETURN(Candidate chosen,
                   CarrierSearch{call, container, pattern, std::move(readers), positions, flags}.run());
  if (!chosen || !chosen->reader) {
    return NTE_BAD_KEYSET;
  }
  if (chosen->names().reader.empty()) {
    return traced(NTE_BAD_KEYSET, "Cannot update reader name");
  }
  // The search may have selected other applets of the same carrier since.
  RETURN_IF_FAILED(chosen->connection.has(Connection::AppletSelected)
                       ? crdr_select_applet(call, container, *chosen, chosen->selected_applet)
                       : car_select_applet(call, container, *chosen, chosen->selected_applet));
  car_release_reader(*chosen);
  return chosen;
}

Status connect_candidate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                         Flags<AcquireFlag> flags) {
  if (candidate.reader->state != ModuleState::Connected) {
    RETURN_IF_FAILED(supsys_connect(*candidate.reader));
  }
  ASSIGN_OR_RETURN(candidate.applet_count, car_connect_carrier(call, container, candidate));
  return car_local_machine(call, container, candidate, flags.has(AcquireFlag::MachineKeyset));
}

}  // namespace krsdk::csp
