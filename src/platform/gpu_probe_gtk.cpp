// The GL renderer of the display, read through EGL before any web view exists.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "core/log.h"
#include "platform/gpu.h"
#include "platform/internal_gtk.h"

// Last: the Xlib macros EGL brings along (Status, None, Bool) would clash with the program's names.
#include <EGL/egl.h>
#include <GLES2/gl2.h>

namespace harbix::platform {
namespace {

// The renderer's GL string, or Mesa's name of its driver; empty when the display has no EGL or no
// GL context can be made on it. EGL opens a connection
// of its own to the display, so this may run beside GTK's start on another thread.
std::string egl_renderer() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return {};
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return {};
  std::string renderer;
  // Mesa names its driver without a context, whose making costs a software renderer most of the
  // probe's time (its threads and code generation): "swrast" and "kms_swrast" are its software
  // ones, every other name a hardware driver.
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  using DriverName = const char* (*)(EGLDisplay);
  if (extensions && std::strstr(extensions, "EGL_MESA_query_driver")) {
    if (auto name = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"))) {
      if (const char* driver = name(display)) renderer = driver;
    }
  }
  if (!renderer.empty()) {
    eglTerminate(display);
    eglReleaseThread();
    return renderer;
  }
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) &&
      eglChooseConfig(display, config_attributes, &config, 1, &count) && count > 0) {
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context != EGL_NO_CONTEXT) {
      const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      EGLSurface surface = eglCreatePbufferSurface(display, config, size);
      if (surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
        if (const GLubyte* text = glGetString(GL_RENDERER)) {
          renderer = reinterpret_cast<const char*>(text);
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
      eglDestroyContext(display, context);
    }
  }
  // WebKit initialises the display again for itself when it needs it.
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

GpuChoice probe() {
  if (auto forced = forced_gpu(std::getenv("HARBIX_GPU"))) {
    log::get("startup")->info("GPU painting {} (HARBIX_GPU)", *forced ? "on" : "off");
    return {*forced, {}, true};
  }
  GpuChoice choice;
  if (!has_gpu_device()) {
    log::get("startup")->info("GPU painting off: no GPU device");
    return choice;
  }
  const auto begun = std::chrono::steady_clock::now();
  choice.renderer = egl_renderer();
  choice.accelerated = is_hardware_renderer(choice.renderer);
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
  log::get("startup")->info("GPU painting {}: renderer or driver \"{}\" ({:.1f} ms)",
                            choice.accelerated ? "on" : "off", choice.renderer, ms);
  return choice;
}

// The probe's answer, asked for once before the first web view.
std::future<GpuChoice>& pending_probe() {
  static std::future<GpuChoice> pending;
  return pending;
}

}  // namespace

void start_gpu_probe() {
  auto& pending = pending_probe();
  if (!pending.valid()) {
    pending = std::async(std::launch::async, probe);
    // libXau keeps the authority file's name in one buffer for the whole process: the probe's
    // connection to the display and GTK's may not be made at the same time (a use after free
    // was seen), so GTK starts once the probe is done.
    pending.wait();
  }
}

GpuChoice choose_gpu() {
  start_gpu_probe();
  return pending_probe().get();
}

}  // namespace harbix::platform
