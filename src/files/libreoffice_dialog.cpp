/*
 * Asks whether to fetch LibreOffice and, on the accepting button, hands its download page to the
 * given opener.
 */
#include "files/libreoffice_dialog.hpp"

#include "files/office_convert.hpp"

namespace tolvane::files {

nlohmann::json show_libre_office_install_dialog(platform::MessageBoxBackend& boxes,
                                                const UriOpener& open) {
  platform::MessageBoxRequest request;
  request.icon = platform::MessageIcon::Info;
  request.title = "需要 LibreOffice";
  request.text =
      "在应用内预览 Word / Excel / PowerPoint 需本机安装 LibreOffice（免费开源）。\n\n"
      "点击「打开下载页」将在浏览器中打开官网。安装后若仍无法预览，请重启本应用或设置环境变量 "
      "LIBREOFFICE_PATH 指向 soffice.exe。\n\n"
      "若已安装 Microsoft Office 或 WPS，可使用「用系统应用打开」，无需 LibreOffice。";
  request.accept_label = "打开下载页";
  request.dismiss_label = "稍后";
  // Any outcome but the accepting button ends here, with nothing opened. Past this point the
  // answer reports the user's choice, not whether a browser really appeared.
  if (!boxes.show(request)) return {{"openedDownload", false}};
  (void)open(kLibreOfficeDownloadPage);
  return {{"openedDownload", true}};
}

}  // namespace tolvane::files
