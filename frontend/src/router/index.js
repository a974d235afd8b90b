import { createRouter, createWebHashHistory } from 'vue-router'
import Home from '../views/home/HomeView.vue'

// The translation page is in the first script; the settings pages and the kit's
// parts only they use load when the settings are first opened.
const SettingLayout = () => import('../views/setting/SettingLayout.vue')
const CommonSetting = () => import('../views/setting/CommonSetting.vue')
const TransService = () => import('../views/setting/TransService.vue')
const TtsService = () => import('../views/setting/TtsService.vue')
const HotkeySetting = () => import('../views/setting/HotkeySetting.vue')
const WordBook = () => import('../views/setting/WordBook.vue')
const UpdateSetting = () => import('../views/setting/UpdateSetting.vue')
const AboutSetting = () => import('../views/setting/AboutSetting.vue')

export const routes = [
  { path: '/', name: 'home', component: Home },
  {
    path: '/setting',
    name: 'setting',
    component: SettingLayout,
    redirect: { name: 'common' },
    children: [
      { path: 'common', name: 'common', component: CommonSetting },
      { path: 'transService', name: 'transService', component: TransService },
      { path: 'ttsService', component: TtsService },
      { path: 'hotkey', component: HotkeySetting },
      { path: 'book', component: WordBook },
      { path: 'update', component: UpdateSetting },
      { path: 'about', component: AboutSetting },
    ],
  },
]

export function createAppRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}

export default createAppRouter()
