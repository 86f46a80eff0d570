import { createRouter, createWebHashHistory } from 'vue-router'

// Every view is its own chunk, loaded on first visit, so the first screen
// only pays for the frame and the view it shows.
export function makeRouter() {
  return createRouter({
    history: createWebHashHistory(),
    routes: [
      // The home view comes later; until then the connection list is the start page.
      { path: '/', redirect: '/ssh' },
      { path: '/ssh', component: () => import('./views/SshView.vue') },
      { path: '/users', component: () => import('./views/UsersView.vue') },
      { path: '/key', component: () => import('./views/KeyView.vue') },
      { path: '/:pathMatch(.*)*', redirect: '/ssh' },
    ],
  })
}
