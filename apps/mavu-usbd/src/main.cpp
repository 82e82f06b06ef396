// The mavu-usbd program. Test builds can run it on a scripted fake USB
// library (MAVU_USBD_FAKE_USB names the script); release builds cannot.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mavu_usbd/helper.hpp"
#ifdef MAVU_USBD_TEST_HOOKS
#include "fake_usb.hpp"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto& ctx = mavu_usbd::Context::process();
  std::shared_ptr<mavu_usbd::usb::Backend> backend;
#ifdef MAVU_USBD_TEST_HOOKS
  if (auto script = ctx.env.get("MAVU_USBD_FAKE_USB")) {
    std::ifstream in(*script);
    std::stringstream text;
    text << in.rdbuf();
    backend = mavu_testing::usbd::FakeUsb::from_json(text.str())->backend();
  }
  if (auto root = ctx.env.get("MAVU_USBD_TEST_ROOT")) ctx.root = mavu_base::Root(*root);
#endif
  return mavu_usbd::main(args, ctx, backend);
}
