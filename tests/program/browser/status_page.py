#!/usr/bin/python3
"""The status page in headless Chromium over WebDriver: it loads with no error in the
browser's console, a registration sent after it loaded shows in its event lines and its
count within 2 s, and its plot is drawn. Saves a picture at 1280x800.
Usage: status_page.py STATUS_PORT REGISTRATION_PORT SCREENSHOT"""
import socket
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

status_port, registration_port, screenshot = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

options = webdriver.ChromeOptions()
for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1280,800", "--no-first-run", "--disable-extensions"):
    options.add_argument(argument)
options.binary_location = "/usr/bin/chromium"
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
failures = []
try:
    driver.set_page_load_timeout(20)
    driver.get(f"http://127.0.0.1:{status_port}/")

    def wait_for(check, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return True
            time.sleep(0.05)
        return False

    if not wait_for(lambda: "Listening on port" in driver.find_element("id", "status").text, 10):
        failures.append("the status line never came: " + driver.find_element("id", "status").text)
    before = driver.find_element("id", "counts").text

    text = "browser-%d" % int(time.time() * 1000)
    with socket.create_connection(("127.0.0.1", registration_port)) as client:
        client.sendall(text.encode())
        client.shutdown(socket.SHUT_WR)
        if client.recv(16) != b"":
            failures.append("the registration was not acknowledged")
    sent = time.monotonic()
    if not wait_for(lambda: text in driver.find_element("id", "lines").text, 2):
        failures.append("the registration's line did not show within 2 s")
    if not wait_for(lambda: driver.find_element("id", "counts").text != before, 2):
        failures.append("the counts did not change within 2 s")
    print("shown after %.2f s" % (time.monotonic() - sent))
    drawn = driver.execute_script(
        "const c = document.getElementById('plot'); const d = c.getContext('2d')"
        ".getImageData(0, 0, c.width, c.height).data; let n = 0;"
        "for (let k = 3; k < d.length; k += 4) if (d[k]) n++; return n;")
    if not drawn:
        failures.append("the plot is empty")
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    driver.save_screenshot(screenshot)
    for entry in driver.get_log("browser"):
        if entry["level"] in ("SEVERE", "WARNING"):
            failures.append("the browser's console says: " + entry["message"])
finally:
    driver.quit()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
