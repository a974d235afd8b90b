import { createRouter, createWebHashHistory } from 'vue-router'
import Home from '../views/home/HomeView.vue'
import SettingLayout from '../views/setting/SettingLayout.vue'
import CommonSetting from '../views/setting/CommonSetting.vue'
import TransService from '../views/setting/TransService.vue'
import TtsService from '../views/setting/TtsService.vue'
import HotkeySetting from '../views/setting/HotkeySetting.vue'
import WordBook from '../views/setting/WordBook.vue'
import UpdateSetting from '../views/setting/UpdateSetting.vue'
import AboutSetting from '../views/setting/AboutSetting.vue'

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
