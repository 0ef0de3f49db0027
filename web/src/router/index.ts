// Two routes. The shell opens the page at "/"; "/about" exists only to send an old link home.
// The home view is the first screen, so it comes with the entry (a chunk of its own would only be
// fetched one step later); the other view is fetched the first time its route resolves. No
// catch-all route: an unknown path shows nothing.
import { createRouter, createWebHistory, type RouterHistory, type RouteRecordRaw } from 'vue-router'
import HomeView from '../views/HomeView.vue'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/about', name: 'about', component: () => import('../views/AboutView.vue') },
]

export function createAppRouter(history: RouterHistory = createWebHistory('/')) {
  return createRouter({ history, routes })
}

export const router = createAppRouter()
