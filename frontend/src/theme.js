import { showToast } from './ui/toast'

// The page's own colours key on the root attribute "theme"; the kit's dark
// palette keys on the root class "dark".
export function applyTheme(dark) {
  const root = document.documentElement
  root.setAttribute('theme', dark ? 'dark-scheme' : 'light-scheme')
  root.classList.remove(dark ? 'light' : 'dark')
  root.classList.add(dark ? 'dark' : 'light')
  showToast({
    type: 'success',
    duration: 1500,
    message: '已经切换成' + (dark ? '暗黑主题' : '亮白主题'),
  })
}

// Follows the system colour scheme while the theme is "auto".
export function createSystemThemeFollower(apply = applyTheme) {
  let query = null
  const onChange = (e) => apply(!!e.matches)
  return {
    get listening() {
      return query !== null
    },
    update(theme) {
      if (theme === 'auto') {
        if (query) return
        if (typeof window.matchMedia !== 'function') return
        query = window.matchMedia('(prefers-color-scheme: dark)')
        query.addEventListener('change', onChange)
        if (query.matches) apply(true)
      } else if (query) {
        query.removeEventListener('change', onChange)
        query = null
      }
    },
  }
}
