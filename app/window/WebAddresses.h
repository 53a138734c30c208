#pragma once
// The project's web page, donation page and feedback address, in one place.

namespace glimmerbox {

inline constexpr char kWebsiteAddress[] = "https://glimmerbox.org/";
inline constexpr char kDonationAddress[] = "https://glimmerbox.org/donate";
inline constexpr char kFeedbackAddress[] =
    "mailto:feedback@glimmerbox.org?subject=Glimmerbox%20Feedback";

} // namespace glimmerbox
