import { boot } from './boot'
import { reportFirstFrame } from './lib/firstFrame'
import './styles/global.css'

void boot().then(reportFirstFrame)
