// Two routes. The shell opens the page at "/"; "/about" exists only to send an old link home.
// Each view is its own chunk, fetched the first time its route resolves. No catch-all route: an
// unknown path shows nothing.
import { createRouter, createWebHistory, type RouterHistory, type RouteRecordRaw } from 'vue-router'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'home', component: () => import('../views/HomeView.vue') },
  { path: '/about', name: 'about', component: () => import('../views/AboutView.vue') },
]

export function createAppRouter(history: RouterHistory = createWebHistory('/')) {
  return createRouter({ history, routes })
}

export const router = createAppRouter()
