// The update unit: checks for an update, installs it and turns the download's progress events
// into a percentage and a status text. Each component that needs one makes its own; its
// listeners live until that component is unmounted (or `dispose` is called outside one).
import { getCurrentInstance, onUnmounted, ref } from 'vue'
import { errorText, invoke, listen } from '../bridge/index.js'

export const PACKAGE_FORMAT_TEXT = '安装包格式错误，URL 应指向 .tar.gz/.zip，不能是 .sig 签名文件'

// The banner's and the settings page's text for a failed installation.
export function installErrorText(failure) {
  const text = errorText(failure)
  if (text.includes('gzip') || text.includes('invalid header')) return PACKAGE_FORMAT_TEXT
  return `更新失败: ${text}`
}

export function useAppUpdate() {
  const updateInfo = ref(null)
  const checking = ref(false)
  const installing = ref(false)
  const progress = ref(null)
  const statusLabel = ref('')
  const error = ref(null)
  // The last check's failure, so a caller never shows "up to date" after a failed check.
  const checkError = ref(null)
  let received = 0

  function onProgress(payload) {
    const chunk = payload?.chunk
    if (typeof chunk !== 'number' || !Number.isFinite(chunk)) return
    received += chunk
    const total = payload.total
    if (typeof total === 'number' && Number.isFinite(total) && total !== 0) {
      const percent = Math.min(99, Math.floor((received / total) * 100 + 0.5))
      progress.value = percent
      statusLabel.value = `下载中 ${percent}%`
    } else {
      statusLabel.value = '下载中…'
    }
  }
  function onReady() {
    progress.value = 100
    statusLabel.value = '安装中…'
  }

  const stops = [listen('update-download-progress', (e) => onProgress(e.payload)), listen('update-ready-to-install', onReady)]
  let disposed = false
  function dispose() {
    if (disposed) return
    disposed = true
    for (const p of stops) p.then((stop) => stop(), () => {})
  }
  for (const p of stops) p.catch((e) => console.warn('[App] 监听更新事件失败:', e))
  if (getCurrentInstance()) onUnmounted(dispose)

  async function checkForUpdate() {
    checking.value = true
    error.value = null
    checkError.value = null
    try {
      updateInfo.value = await invoke('check_update')
    } catch (e) {
      console.warn('检查更新失败:', e)
      checkError.value = errorText(e)
    } finally {
      checking.value = false
    }
  }

  async function applyUpdate() {
    if (updateInfo.value?.available !== true) return
    installing.value = true
    received = 0
    progress.value = 0
    statusLabel.value = '准备下载…'
    error.value = null
    try {
      await invoke('install_update')
    } catch (e) {
      error.value = installErrorText(e)
      installing.value = false
      progress.value = null
      statusLabel.value = ''
    }
  }

  return { updateInfo, checking, installing, progress, statusLabel, error, checkError, checkForUpdate, applyUpdate, dispose }
}
