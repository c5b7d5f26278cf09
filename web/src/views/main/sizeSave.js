// The main window's size is saved once resizing has paused for `delay` ms, in logical pixels.
export function createSizeSaver({ scaleFactor, save, delay = 500 }) {
  let timer = null
  return {
    notify(size) {
      if (timer !== null) clearTimeout(timer)
      timer = setTimeout(async () => {
        timer = null
        try {
          const factor = Number(await scaleFactor()) || 1
          await save(size.width / factor, size.height / factor)
        } catch (e) {
          console.warn('[App] 保存窗口尺寸失败:', e)
        }
      }, delay)
    },
    cancel() {
      if (timer !== null) clearTimeout(timer)
      timer = null
    },
  }
}
